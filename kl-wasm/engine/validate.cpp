// Validation of everything outside function bodies: index spaces, limits,
// constant expressions, exports, the start function and segments.
#include "kl-wasm/engine/validate.hpp"

#include <unordered_set>

namespace kl::wasm::engine {

bool validate_const_expr(const Module& m, const ConstExpr& e, ValType expected, std::string& error) {
  ValType type = e.type;
  switch (e.kind) {
    case ConstExpr::Value_: break;
    case ConstExpr::GlobalGet:
      if (e.index >= m.imported_globals) {
        error = e.index >= m.globals.size() ? fmt::format("unknown global {}", e.index)
                                            : "constant expression required: global.get of a defined global";
        return false;
      }
      if (m.globals[e.index].mutable_) {
        error = "constant expression required: global.get of a mutable global";
        return false;
      }
      type = m.globals[e.index].type;
      break;
    case ConstExpr::RefFunc:
      if (e.index >= m.func_types.size()) {
        error = fmt::format("unknown function {}", e.index);
        return false;
      }
      break;
  }
  if (type != expected) {
    error = fmt::format("type mismatch: constant expression of type {} where {} is expected", val_type_name(type),
                        val_type_name(expected));
    return false;
  }
  return true;
}

namespace {

Result<void> check_limits(const Limits& l, std::uint64_t bound, std::string_view what) {
  if (l.min > bound || (l.max && *l.max > bound))
    return kl::core::failf("{} size must be at most {}{}", what, bound, what == "memory" ? " pages (4GiB)" : "");
  if (l.max && l.min > *l.max) return kl::core::fail("size minimum must not be greater than maximum");
  return {};
}

}  // namespace

Result<void> validate_module(const DecodedModule& decoded) {
  const Module& m = *decoded.module;
  std::string err;
  for (std::size_t i = m.imported_funcs; i < m.func_types.size(); ++i)
    if (m.func_types[i] >= m.types.size()) return kl::core::failf("unknown type {}", m.func_types[i]);
  for (const TableType& t : m.tables) {
    auto ok = check_limits(t.limits, UINT32_MAX, "table");
    if (!ok) return ok;
  }
  if (m.memories.size() > 1) return kl::core::fail("multiple memories");
  for (const MemoryType& t : m.memories) {
    auto ok = check_limits(t.limits, kMaxPages, "memory");
    if (!ok) return ok;
  }
  for (std::size_t i = 0; i < m.global_inits.size(); ++i) {
    if (!validate_const_expr(m, m.global_inits[i], m.globals[m.imported_globals + i].type, err))
      return kl::core::failf("global {}: {}", m.imported_globals + i, err);
  }
  std::unordered_set<std::string_view> names;
  for (const ExportEntry& e : m.export_entries) {
    if (!names.insert(e.name).second) return kl::core::fail("duplicate export name");
    std::size_t bound = 0;
    switch (e.kind) {
      case ExternKind::Func: bound = m.func_types.size(); break;
      case ExternKind::Table: bound = m.tables.size(); break;
      case ExternKind::Memory: bound = m.memories.size(); break;
      case ExternKind::Global: bound = m.globals.size(); break;
    }
    if (e.index >= bound) return kl::core::failf("unknown export index {}", e.index);
  }
  if (m.start) {
    if (*m.start >= m.func_types.size()) return kl::core::failf("unknown function {}", *m.start);
    const FuncType& t = m.func_type(*m.start);
    if (!t.params.empty() || !t.results.empty()) return kl::core::fail("start function must have type [] -> []");
  }
  for (std::size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& e = m.elems[i];
    if (e.mode == SegmentMode::Active) {
      if (e.table >= m.tables.size()) return kl::core::failf("unknown table {}", e.table);
      if (!validate_const_expr(m, e.offset, ValType::I32, err)) return kl::core::failf("element {}: {}", i, err);
      if (m.tables[e.table].element != e.type)
        return kl::core::failf("type mismatch: element segment {} does not fit table {}", i, e.table);
    }
    for (const ConstExpr& item : e.items)
      if (!validate_const_expr(m, item, e.type, err)) return kl::core::failf("element {}: {}", i, err);
  }
  for (std::size_t i = 0; i < m.datas.size(); ++i) {
    const DataSegment& d = m.datas[i];
    if (d.mode != SegmentMode::Active) continue;
    if (d.memory >= m.memories.size()) return kl::core::failf("unknown memory {}", d.memory);
    if (!validate_const_expr(m, d.offset, ValType::I32, err)) return kl::core::failf("data {}: {}", i, err);
  }
  return {};
}

}  // namespace kl::wasm::engine
