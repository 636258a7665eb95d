// Decoding of the binary format into a Module: sections, their order, and
// every encoding rule. Function bodies are only split off here; their
// instructions are decoded while they are translated.
#include <algorithm>

#include "kl-wasm/engine/internal.hpp"
#include "kl-wasm/engine/reader.hpp"

namespace kl::wasm::engine {

namespace {

bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t c = s[i];
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

constexpr std::uint32_t kMaxLocals = 50000;

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : r_(bytes) {
    out_.module = std::make_shared<Module>();
  }

  Result<DecodedModule> run() {
    if (r_.remaining() < 4 || r_.fixed32() != 0x6D736100) return kl::core::fail("magic header not detected");
    if (r_.remaining() < 4) return kl::core::fail("unknown binary version");
    if (r_.fixed32() != 1) return kl::core::fail("unknown binary version");
    int last_rank = 0;
    std::optional<std::uint32_t> func_count;
    while (!r_.at_end()) {
      std::uint8_t id = r_.byte();
      std::uint32_t size = r_.u32();
      if (r_.failed()) break;
      if (size > r_.remaining()) return kl::core::fail("unexpected end: section size beyond the module");
      if (id > 12) return kl::core::fail("malformed section id");
      Reader s(r_.take(size), r_.offset() - size);
      if (id != 0) {
        static constexpr int rank[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
        if (rank[id] <= last_rank) return kl::core::fail("unexpected content after last section");
        last_rank = rank[id];
      }
      Result<void> ok = section(id, s, func_count);
      if (!ok) return std::unexpected(ok.error());
      if (s.failed()) return kl::core::failf("section {}: {}", id, s.error());
      if (!s.at_end()) return kl::core::failf("section {}: section size mismatch", id);
    }
    if (r_.failed()) return kl::core::fail(r_.error());
    Module& m = *out_.module;
    std::size_t defined = m.func_types.size() - m.imported_funcs;
    if (defined != out_.bodies.size()) return kl::core::fail("function and code section have inconsistent lengths");
    if (m.data_count && *m.data_count != m.datas.size())
      return kl::core::fail("data count and data section have inconsistent lengths");
    return std::move(out_);
  }

 private:
  ValType val_type(Reader& s) {
    std::uint8_t b = s.byte();
    if (!valid_val_type_byte(b)) {
      s.fail("malformed value type");
      return ValType::I32;
    }
    return static_cast<ValType>(b);
  }
  ValType ref_type(Reader& s) {
    std::uint8_t b = s.byte();
    if (b != 0x70 && b != 0x6F) {
      s.fail("malformed reference type");
      return ValType::FuncRef;
    }
    return static_cast<ValType>(b);
  }
  Limits limits(Reader& s) {
    Limits l;
    std::uint8_t flag = s.byte();
    if (flag > 1) {
      // Shared and 64-bit limits belong to later proposals.
      s.fail("integer too large: unknown limits flags");
      return l;
    }
    l.min = s.u32();
    if (flag == 1) l.max = s.u32();
    return l;
  }
  TableType table_type(Reader& s) {
    TableType t;
    t.element = ref_type(s);
    t.limits = limits(s);
    return t;
  }
  GlobalType global_type(Reader& s) {
    GlobalType g;
    g.type = val_type(s);
    std::uint8_t m = s.byte();
    if (m > 1) s.fail("malformed mutability");
    g.mutable_ = m == 1;
    return g;
  }
  // Count of a vector whose elements take at least `min_size` bytes each:
  // checked against what is left before anything is reserved for it.
  std::uint32_t count(Reader& s, std::size_t min_size = 1) {
    std::uint32_t n = s.u32();
    if (!s.failed() && static_cast<std::uint64_t>(n) * min_size > s.remaining()) {
      s.fail("unexpected end: length out of bounds");
      return 0;
    }
    return n;
  }

  ConstExpr const_expr(Reader& s) {
    ConstExpr e;
    int n = 0;
    for (;;) {
      std::uint8_t op = s.byte();
      if (s.failed()) return e;
      if (op == 0x0B) break;
      ++n;
      switch (op) {
        case 0x41: e = {ConstExpr::Value_, ValType::I32, static_cast<std::uint32_t>(s.s32()), 0, 0}; break;
        case 0x42: e = {ConstExpr::Value_, ValType::I64, static_cast<std::uint64_t>(s.s64()), 0, 0}; break;
        case 0x43: e = {ConstExpr::Value_, ValType::F32, s.fixed32(), 0, 0}; break;
        case 0x44: e = {ConstExpr::Value_, ValType::F64, s.fixed64(), 0, 0}; break;
        case 0x23: e = {ConstExpr::GlobalGet, ValType::I32, 0, 0, s.u32()}; break;
        case 0xD0: e = {ConstExpr::Value_, ref_type(s), 0, 0, 0}; break;
        case 0xD2: {
          std::uint32_t f = s.u32();
          e = {ConstExpr::RefFunc, ValType::FuncRef, 0, 0, f};
          mark_ref(f);
          break;
        }
        case 0xFD: {
          std::uint32_t sub = s.u32();
          if (sub != 12) {
            s.fail("constant expression required");
            return e;
          }
          std::uint64_t lo = s.fixed64();
          std::uint64_t hi = s.fixed64();
          e = {ConstExpr::Value_, ValType::V128, lo, hi, 0};
          break;
        }
        default:
          s.fail("constant expression required");
          return e;
      }
    }
    if (n != 1) s.fail("type mismatch: constant expression must hold one value");
    return e;
  }

  void mark_ref(std::uint32_t f) {
    if (f >= out_.declared_refs.size()) {
      if (f > 10'000'000) return;  // invalid anyway; validation reports it
      out_.declared_refs.resize(f + 1, false);
    }
    out_.declared_refs[f] = true;
  }

  Result<void> section(std::uint8_t id, Reader& s, std::optional<std::uint32_t>& func_count) {
    Module& m = *out_.module;
    switch (id) {
      case 0: {
        std::string n = s.name();
        (void)n;
        s.take(s.remaining());
        return {};
      }
      case 1: {
        std::uint32_t n = count(s);
        m.types.reserve(n);
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) {
          if (s.byte() != 0x60) {
            s.fail("malformed function type");
            break;
          }
          FuncType t;
          std::uint32_t np = count(s);
          for (std::uint32_t k = 0; k < np && !s.failed(); ++k) t.params.push_back(val_type(s));
          std::uint32_t nr = count(s);
          for (std::uint32_t k = 0; k < nr && !s.failed(); ++k) t.results.push_back(val_type(s));
          m.types.push_back(std::move(t));
        }
        return {};
      }
      case 2: {
        std::uint32_t n = count(s, 3);
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) {
          ImportDesc d;
          d.module = s.name();
          d.name = s.name();
          std::uint8_t kind = s.byte();
          switch (kind) {
            case 0: {
              std::uint32_t t = s.u32();
              d.kind = ExternKind::Func;
              if (!s.failed() && t >= m.types.size()) return kl::core::failf("unknown type {}", t);
              if (!s.failed()) d.func = m.types[t];
              m.func_types.push_back(t);
              ++m.imported_funcs;
              break;
            }
            case 1:
              d.kind = ExternKind::Table;
              d.table = table_type(s);
              m.tables.push_back(d.table);
              ++m.imported_tables;
              break;
            case 2:
              d.kind = ExternKind::Memory;
              d.memory.limits = limits(s);
              m.memories.push_back(d.memory);
              ++m.imported_memories;
              break;
            case 3:
              d.kind = ExternKind::Global;
              d.global = global_type(s);
              m.globals.push_back(d.global);
              ++m.imported_globals;
              break;
            default: s.fail("malformed import kind"); break;
          }
          m.imports.push_back(std::move(d));
        }
        return {};
      }
      case 3: {
        std::uint32_t n = count(s);
        func_count = n;
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) m.func_types.push_back(s.u32());
        return {};
      }
      case 4: {
        std::uint32_t n = count(s, 3);
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) m.tables.push_back(table_type(s));
        return {};
      }
      case 5: {
        std::uint32_t n = count(s, 2);
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) m.memories.push_back(MemoryType{limits(s)});
        return {};
      }
      case 6: {
        std::uint32_t n = count(s, 3);
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) {
          m.globals.push_back(global_type(s));
          m.global_inits.push_back(const_expr(s));
        }
        return {};
      }
      case 7: {
        std::uint32_t n = count(s, 3);
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) {
          ExportEntry e;
          e.name = s.name();
          std::uint8_t kind = s.byte();
          if (kind > 3) {
            s.fail("malformed export kind");
            break;
          }
          e.kind = static_cast<ExternKind>(kind);
          e.index = s.u32();
          if (e.kind == ExternKind::Func) mark_ref(e.index);
          m.exports.push_back({e.name, e.kind});
          m.export_entries.push_back(std::move(e));
        }
        return {};
      }
      case 8: m.start = s.u32(); return {};
      case 9: {
        std::uint32_t n = count(s);
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) m.elems.push_back(elem_segment(s));
        return {};
      }
      case 12: m.data_count = s.u32(); return {};
      case 10: {
        std::uint32_t n = count(s);
        if (!func_count || n != *func_count) {
          if (n != (func_count ? *func_count : 0))
            return kl::core::fail("function and code section have inconsistent lengths");
        }
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) {
          std::uint32_t size = s.u32();
          std::size_t offset = s.offset();
          auto body = s.take(size);
          if (s.failed()) break;
          Result<void> ok = check_locals(body, offset);
          if (!ok) return ok;
          out_.bodies.push_back({body, offset});
        }
        return {};
      }
      case 11: {
        std::uint32_t n = count(s);
        for (std::uint32_t i = 0; i < n && !s.failed(); ++i) {
          DataSegment d;
          std::uint32_t flag = s.u32();
          if (flag > 2) {
            s.fail("malformed data segment flags");
            break;
          }
          d.mode = flag == 1 ? SegmentMode::Passive : SegmentMode::Active;
          if (flag == 2) d.memory = s.u32();
          if (flag != 1) d.offset = const_expr(s);
          std::uint32_t len = count(s);
          auto bytes = s.take(len);
          d.bytes.assign(bytes.begin(), bytes.end());
          m.datas.push_back(std::move(d));
        }
        return {};
      }
      default: return kl::core::fail("malformed section id");
    }
  }

  // The local declarations are checked here, so that "too many locals" is a
  // decoding error whatever the body's instructions are.
  Result<void> check_locals(std::span<const std::uint8_t> body, std::size_t offset) {
    Reader b(body, offset);
    std::uint32_t groups = b.u32();
    std::uint64_t total = 0;
    for (std::uint32_t g = 0; g < groups && !b.failed(); ++g) {
      total += b.u32();
      if (total > kMaxLocals) return kl::core::fail("too many locals");
      val_type(b);
    }
    if (b.failed()) return kl::core::failf("code section: {}", b.error());
    return {};
  }

  ElemSegment elem_segment(Reader& s) {
    ElemSegment e;
    std::uint32_t flag = s.u32();
    if (flag > 7) {
      s.fail("malformed elements segment kind");
      return e;
    }
    bool passive_or_decl = flag & 1;
    bool explicit_table = flag & 2;
    bool exprs = flag & 4;
    if (!passive_or_decl) {
      e.mode = SegmentMode::Active;
      if (explicit_table) e.table = s.u32();
      e.offset = const_expr(s);
    } else {
      e.mode = explicit_table ? SegmentMode::Declarative : SegmentMode::Passive;
    }
    if (passive_or_decl || explicit_table) {
      if (exprs) {
        e.type = ref_type(s);
      } else if (s.byte() != 0x00) {
        s.fail("malformed element kind");
        return e;
      }
    }
    std::uint32_t n = count(s);
    e.items.reserve(n);
    for (std::uint32_t i = 0; i < n && !s.failed(); ++i) {
      if (exprs) {
        e.items.push_back(const_expr(s));
      } else {
        std::uint32_t f = s.u32();
        mark_ref(f);
        e.items.push_back({ConstExpr::RefFunc, ValType::FuncRef, 0, 0, f});
      }
    }
    return e;
  }

  Reader r_;
  DecodedModule out_;
};

}  // namespace

bool valid_val_type_byte(std::uint8_t b) {
  return b == 0x7F || b == 0x7E || b == 0x7D || b == 0x7C || b == 0x7B || b == 0x70 || b == 0x6F;
}

std::string Reader::name() {
  std::uint32_t n = u32();
  auto s = take(n);
  if (failed()) return {};
  if (!valid_utf8(s)) {
    fail("malformed UTF-8 encoding");
    return {};
  }
  return std::string(s.begin(), s.end());
}

Result<DecodedModule> decode_module(std::span<const std::uint8_t> bytes) {
  Decoder d(bytes);
  return d.run();
}

}  // namespace kl::wasm::engine
