// The serialised form of a translated module:
//
//   "KLWASMC\0"                      magic
//   u32  format version
//   u32  length, bytes               the engine's compatibility description
//   32   bytes                       SHA-256 of the original module bytes
//   u64  length, bytes               the module (types, imports, … code)
//   32   bytes                       SHA-256 of everything above
//
// Integers are little-endian. Loading checks the magic, the version, the
// description and the checksum before it reads the module, and every count
// against the bytes left before it allocates anything for it; index fields
// are checked against the tables they index. A file that passes all of this
// was written by an engine with the same settings and has not changed since.
#include "kl-wasm/engine/internal.hpp"

namespace kl::wasm::engine {

namespace {

constexpr char kMagic[8] = {'K', 'L', 'W', 'A', 'S', 'M', 'C', '\0'};
constexpr std::uint32_t kFormatVersion = 4;

class Writer {
 public:
  std::vector<std::uint8_t> out;
  void u8(std::uint8_t v) { out.push_back(v); }
  void u32(std::uint32_t v) { raw(&v, 4); }
  void u64(std::uint64_t v) { raw(&v, 8); }
  void raw(const void* p, std::size_t n) {
    if (n == 0) return;
    auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  void str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  void types(const std::vector<ValType>& ts) {
    u32(static_cast<std::uint32_t>(ts.size()));
    for (ValType t : ts) u8(static_cast<std::uint8_t>(t));
  }
  void func_type(const FuncType& t) {
    types(t.params);
    types(t.results);
  }
  void limits(const Limits& l) {
    u64(l.min);
    u8(l.max ? 1 : 0);
    u64(l.max.value_or(0));
  }
  void table(const TableType& t) {
    u8(static_cast<std::uint8_t>(t.element));
    limits(t.limits);
  }
  void global(const GlobalType& g) {
    u8(static_cast<std::uint8_t>(g.type));
    u8(g.mutable_ ? 1 : 0);
  }
  void expr(const ConstExpr& e) {
    u8(e.kind);
    u8(static_cast<std::uint8_t>(e.type));
    u64(e.lo);
    u64(e.hi);
    u32(e.index);
  }
};

class Loader {
 public:
  explicit Loader(std::span<const std::uint8_t> b) : b_(b) {}
  bool failed() const { return failed_; }
  std::size_t left() const { return b_.size() - pos_; }

  void raw(void* p, std::size_t n) {
    if (n == 0) return;
    if (failed_ || n > left()) {
      failed_ = true;
      std::memset(p, 0, n);
      return;
    }
    std::memcpy(p, b_.data() + pos_, n);
    pos_ += n;
  }
  std::uint8_t u8() {
    std::uint8_t v = 0;
    raw(&v, 1);
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    raw(&v, 4);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    raw(&v, 8);
    return v;
  }
  // A count of elements taking at least `min_size` bytes each.
  std::uint32_t count(std::size_t min_size) {
    std::uint32_t n = u32();
    if (failed_ || static_cast<std::uint64_t>(n) * min_size > left()) {
      failed_ = true;
      return 0;
    }
    return n;
  }
  std::string str() {
    std::uint32_t n = count(1);
    std::string s(n, '\0');
    raw(s.data(), n);
    return s;
  }
  void check(bool ok) {
    if (!ok) failed_ = true;
  }
  ValType val_type() {
    std::uint8_t b = u8();
    check(valid_val_type_byte(b));
    return static_cast<ValType>(b);
  }
  ValType ref_type() {
    ValType t = val_type();
    check(is_ref(t));
    return t;
  }
  std::vector<ValType> types() {
    std::uint32_t n = count(1);
    std::vector<ValType> ts;
    ts.reserve(n);
    for (std::uint32_t i = 0; i < n && !failed_; ++i) ts.push_back(val_type());
    return ts;
  }
  FuncType func_type() {
    FuncType t;
    t.params = types();
    t.results = types();
    return t;
  }
  Limits limits() {
    Limits l;
    l.min = u64();
    bool has = u8() != 0;
    std::uint64_t max = u64();
    if (has) l.max = max;
    return l;
  }
  TableType table() {
    TableType t;
    t.element = ref_type();
    t.limits = limits();
    check(t.limits.min <= UINT32_MAX);
    return t;
  }
  MemoryType memory() {
    MemoryType m{limits()};
    check(m.limits.min <= kMaxPages && m.limits.max.value_or(0) <= kMaxPages);
    return m;
  }
  GlobalType global() {
    GlobalType g;
    g.type = val_type();
    g.mutable_ = u8() != 0;
    return g;
  }
  ConstExpr expr() {
    ConstExpr e;
    std::uint8_t kind = u8();
    check(kind <= ConstExpr::RefFunc);
    e.kind = static_cast<ConstExpr::Kind>(kind);
    e.type = val_type();
    e.lo = u64();
    e.hi = u64();
    e.index = u32();
    return e;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

void write_module(Writer& w, const Module& m) {
  w.u32(static_cast<std::uint32_t>(m.types.size()));
  for (const FuncType& t : m.types) w.func_type(t);
  w.u32(static_cast<std::uint32_t>(m.imports.size()));
  for (const ImportDesc& d : m.imports) {
    w.str(d.module);
    w.str(d.name);
    w.u8(static_cast<std::uint8_t>(d.kind));
    switch (d.kind) {
      case ExternKind::Func: w.func_type(d.func); break;
      case ExternKind::Table: w.table(d.table); break;
      case ExternKind::Memory: w.limits(d.memory.limits); break;
      case ExternKind::Global: w.global(d.global); break;
    }
  }
  w.u32(static_cast<std::uint32_t>(m.export_entries.size()));
  for (const ExportEntry& e : m.export_entries) {
    w.str(e.name);
    w.u8(static_cast<std::uint8_t>(e.kind));
    w.u32(e.index);
  }
  w.u32(static_cast<std::uint32_t>(m.func_types.size()));
  for (std::uint32_t t : m.func_types) w.u32(t);
  w.u32(static_cast<std::uint32_t>(m.tables.size()));
  for (const TableType& t : m.tables) w.table(t);
  w.u32(static_cast<std::uint32_t>(m.memories.size()));
  for (const MemoryType& t : m.memories) w.limits(t.limits);
  w.u32(static_cast<std::uint32_t>(m.globals.size()));
  for (const GlobalType& g : m.globals) w.global(g);
  w.u32(m.imported_funcs);
  w.u32(m.imported_tables);
  w.u32(m.imported_memories);
  w.u32(m.imported_globals);
  w.u32(static_cast<std::uint32_t>(m.global_inits.size()));
  for (const ConstExpr& e : m.global_inits) w.expr(e);
  w.u8(m.start ? 1 : 0);
  w.u32(m.start.value_or(0));
  w.u32(static_cast<std::uint32_t>(m.elems.size()));
  for (const ElemSegment& e : m.elems) {
    w.u8(static_cast<std::uint8_t>(e.mode));
    w.u32(e.table);
    w.expr(e.offset);
    w.u8(static_cast<std::uint8_t>(e.type));
    w.u32(static_cast<std::uint32_t>(e.items.size()));
    for (const ConstExpr& item : e.items) w.expr(item);
  }
  w.u32(static_cast<std::uint32_t>(m.datas.size()));
  for (const DataSegment& d : m.datas) {
    w.u8(static_cast<std::uint8_t>(d.mode));
    w.u32(d.memory);
    w.expr(d.offset);
    w.u32(static_cast<std::uint32_t>(d.bytes.size()));
    w.raw(d.bytes.data(), d.bytes.size());
  }
  w.u8(m.data_count ? 1 : 0);
  w.u32(m.data_count.value_or(0));
  w.u32(static_cast<std::uint32_t>(m.funcs.size()));
  for (const CompiledFunc& f : m.funcs) {
    w.u32(f.type_index);
    w.u32(f.param_slots);
    w.u32(f.local_slots);
    w.u32(f.result_slots);
    w.u32(f.max_height);
    w.u32(f.entry);
    w.u32(f.zero_slots);
  }
  w.u32(static_cast<std::uint32_t>(m.code.size()));
  w.raw(m.code.data(), m.code.size() * 4);
}

// Reads the module and checks that every index it holds is in range, so that
// instantiation and the interpreter's tables can rely on them.
bool read_module(Loader& r, Module& m) {
  std::uint32_t n = r.count(8);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) m.types.push_back(r.func_type());
  n = r.count(10);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) {
    ImportDesc d;
    d.module = r.str();
    d.name = r.str();
    std::uint8_t kind = r.u8();
    r.check(kind <= 3);
    d.kind = static_cast<ExternKind>(kind);
    switch (d.kind) {
      case ExternKind::Func: d.func = r.func_type(); break;
      case ExternKind::Table: d.table = r.table(); break;
      case ExternKind::Memory: d.memory = r.memory(); break;
      case ExternKind::Global: d.global = r.global(); break;
    }
    m.imports.push_back(std::move(d));
  }
  n = r.count(9);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) {
    ExportEntry e;
    e.name = r.str();
    std::uint8_t kind = r.u8();
    r.check(kind <= 3);
    e.kind = static_cast<ExternKind>(kind);
    e.index = r.u32();
    m.exports.push_back({e.name, e.kind});
    m.export_entries.push_back(std::move(e));
  }
  n = r.count(4);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) m.func_types.push_back(r.u32());
  n = r.count(18);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) m.tables.push_back(r.table());
  n = r.count(17);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) m.memories.push_back(r.memory());
  n = r.count(2);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) m.globals.push_back(r.global());
  m.imported_funcs = r.u32();
  m.imported_tables = r.u32();
  m.imported_memories = r.u32();
  m.imported_globals = r.u32();
  n = r.count(22);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) m.global_inits.push_back(r.expr());
  bool has_start = r.u8() != 0;
  std::uint32_t start = r.u32();
  if (has_start) m.start = start;
  n = r.count(32);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) {
    ElemSegment e;
    std::uint8_t mode = r.u8();
    r.check(mode <= 2);
    e.mode = static_cast<SegmentMode>(mode);
    e.table = r.u32();
    e.offset = r.expr();
    e.type = r.ref_type();
    std::uint32_t k = r.count(22);
    e.items.reserve(k);
    for (std::uint32_t j = 0; j < k && !r.failed(); ++j) e.items.push_back(r.expr());
    m.elems.push_back(std::move(e));
  }
  n = r.count(31);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) {
    DataSegment d;
    std::uint8_t mode = r.u8();
    r.check(mode <= 1);
    d.mode = static_cast<SegmentMode>(mode);
    d.memory = r.u32();
    d.offset = r.expr();
    std::uint32_t len = r.count(1);
    d.bytes.resize(len);
    r.raw(d.bytes.data(), len);
    m.datas.push_back(std::move(d));
  }
  bool has_count = r.u8() != 0;
  std::uint32_t data_count = r.u32();
  if (has_count) m.data_count = data_count;
  n = r.count(28);
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) {
    CompiledFunc f;
    f.type_index = r.u32();
    f.param_slots = r.u32();
    f.local_slots = r.u32();
    f.result_slots = r.u32();
    f.max_height = r.u32();
    f.entry = r.u32();
    f.zero_slots = r.u32();
    m.funcs.push_back(f);
  }
  n = r.count(4);
  m.code.resize(n);
  r.raw(m.code.data(), static_cast<std::size_t>(n) * 4);
  if (r.failed() || r.left() != 0) return false;

  // Index spaces and their references.
  auto count_imports = [&](ExternKind k) {
    std::uint32_t c = 0;
    for (const ImportDesc& d : m.imports) c += d.kind == k;
    return c;
  };
  if (count_imports(ExternKind::Func) != m.imported_funcs || count_imports(ExternKind::Table) != m.imported_tables ||
      count_imports(ExternKind::Memory) != m.imported_memories ||
      count_imports(ExternKind::Global) != m.imported_globals)
    return false;
  if (m.imported_funcs > m.func_types.size() || m.func_types.size() - m.imported_funcs != m.funcs.size() ||
      m.imported_tables > m.tables.size() || m.imported_memories > m.memories.size() || m.memories.size() > 1 ||
      m.imported_globals > m.globals.size() || m.globals.size() - m.imported_globals != m.global_inits.size())
    return false;
  for (std::uint32_t t : m.func_types)
    if (t >= m.types.size()) return false;
  for (std::size_t i = 0, fi = 0; i < m.imports.size(); ++i) {
    if (m.imports[i].kind != ExternKind::Func) continue;
    if (!(m.types[m.func_types[fi++]] == m.imports[i].func)) return false;
  }
  auto expr_ok = [&](const ConstExpr& e) {
    if (e.kind == ConstExpr::GlobalGet) return e.index < m.imported_globals;
    if (e.kind == ConstExpr::RefFunc) return e.index < m.func_types.size();
    return true;
  };
  for (const ConstExpr& e : m.global_inits)
    if (!expr_ok(e)) return false;
  for (const ExportEntry& e : m.export_entries) {
    std::size_t bound = e.kind == ExternKind::Func    ? m.func_types.size()
                        : e.kind == ExternKind::Table ? m.tables.size()
                        : e.kind == ExternKind::Memory ? m.memories.size()
                                                       : m.globals.size();
    if (e.index >= bound) return false;
  }
  if (m.start && *m.start >= m.func_types.size()) return false;
  for (const ElemSegment& e : m.elems) {
    if (e.mode == SegmentMode::Active && (e.table >= m.tables.size() || !expr_ok(e.offset))) return false;
    for (const ConstExpr& item : e.items)
      if (!expr_ok(item)) return false;
  }
  for (const DataSegment& d : m.datas)
    if (d.mode == SegmentMode::Active && (d.memory >= m.memories.size() || !expr_ok(d.offset))) return false;
  for (std::size_t i = 0; i < m.funcs.size(); ++i) {
    const CompiledFunc& f = m.funcs[i];
    if (f.type_index != m.func_types[m.imported_funcs + i] || f.entry >= m.code.size()) return false;
    // The zeroed slots are declared locals.
    if (f.zero_slots > f.local_slots) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> serialise(const Engine& engine, const Module& module) {
  if (module.engine_description != engine.compatibility_description())
    return kl::core::fail("the module was compiled for an engine with other settings");
  Writer body;
  write_module(body, module);
  Writer w;
  w.raw(kMagic, sizeof kMagic);
  w.u32(kFormatVersion);
  w.str(engine.compatibility_description());
  w.raw(module.digest.data(), module.digest.size());
  w.u64(body.out.size());
  w.raw(body.out.data(), body.out.size());
  auto sum = sha256(w.out);
  w.raw(sum.data(), sum.size());
  return std::move(w.out);
}

Result<std::vector<std::uint8_t>> precompile(const Engine& engine, std::span<const std::uint8_t> bytes) {
  auto m = compile(engine, bytes);
  if (!m) return std::unexpected(m.error());
  return serialise(engine, **m);
}

Result<ModulePtr> deserialise(const Engine& engine, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kSum = 32;
  if (bytes.size() < sizeof kMagic + 4 + 4 + 32 + 8 + kSum) return kl::core::fail("compiled module: truncated");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return kl::core::fail("compiled module: not a compiled module");
  Loader head(bytes.first(bytes.size() - kSum));
  char magic[8];
  head.raw(magic, 8);
  if (head.u32() != kFormatVersion) return kl::core::fail("compiled module: another format version");
  std::string description = head.str();
  if (head.failed()) return kl::core::fail("compiled module: truncated");
  if (description != engine.compatibility_description())
    return kl::core::fail("compiled module: made by an engine with other settings");
  auto sum = sha256(bytes.first(bytes.size() - kSum));
  if (std::memcmp(sum.data(), bytes.data() + bytes.size() - kSum, kSum) != 0)
    return kl::core::fail("compiled module: checksum mismatch");
  auto module = std::make_shared<Module>();
  head.raw(module->digest.data(), 32);
  std::uint64_t len = head.u64();
  if (head.failed() || len != head.left()) return kl::core::fail("compiled module: length mismatch");
  std::size_t body_at = bytes.size() - kSum - static_cast<std::size_t>(len);
  Loader body(bytes.subspan(body_at, static_cast<std::size_t>(len)));
  if (!read_module(body, *module) || !prepare_exec(*module))
    return kl::core::fail("compiled module: inconsistent contents");
  module->engine_description = std::move(description);
  return ModulePtr(module);
}

}  // namespace kl::wasm::engine
