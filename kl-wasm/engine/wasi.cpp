// WASI preview 1 ("wasi_snapshot_preview1") over the store's WasiConfig: the
// arguments, standard input from a buffer, standard output and error into
// the host's pipes, the configured wall clock and random source, the real
// monotonic clock. There is no environment, no preopened directory and no
// socket, so every path and socket call fails the way it does for a process
// that has none. Every function of the module is defined, because real
// modules import functions they never call.
#include <chrono>
#include <thread>

#include "kl-wasm/engine/internal.hpp"

namespace kl::wasm::engine {

struct WasiState {
  WasiConfig config;
  std::size_t stdin_pos = 0;
  bool closed[3] = {false, false, false};
};

void Store::set_wasi(WasiConfig config) {
  auto s = std::make_shared<WasiState>();
  s->config = std::move(config);
  state_->wasi = std::move(s);
}

namespace {

// Error numbers of the preview 1 ABI.
enum Errno : std::uint32_t {
  kSuccess = 0,
  kAgain = 6,
  kBadf = 8,
  kFault = 21,
  kInval = 28,
  kIo = 29,
  kNoent = 44,
  kNosys = 52,
  kNospc = 51,
  kNotdir = 54,
  kNotsup = 58,
  kPipe = 64,
  kSpipe = 70,
};

constexpr std::uint8_t kFiletypeCharacterDevice = 2;
constexpr std::uint64_t kRightFdRead = 1ull << 1;
constexpr std::uint64_t kRightFdWrite = 1ull << 6;
constexpr std::uint64_t kRightPollFdReadwrite = 1ull << 27;

class Mem {
 public:
  explicit Mem(std::span<std::uint8_t> m) : m_(m) {}
  bool ok(std::uint64_t ptr, std::uint64_t len) const { return ptr <= m_.size() && len <= m_.size() - ptr; }
  std::uint8_t* at(std::uint64_t ptr) { return m_.data() + ptr; }
  bool put32(std::uint64_t ptr, std::uint32_t v) { return put(ptr, &v, 4); }
  bool put64(std::uint64_t ptr, std::uint64_t v) { return put(ptr, &v, 8); }
  bool put(std::uint64_t ptr, const void* p, std::size_t n) {
    if (!ok(ptr, n)) return false;
    if (n) std::memcpy(m_.data() + ptr, p, n);
    return true;
  }
  std::uint32_t get32(std::uint64_t ptr) const {
    std::uint32_t v = 0;
    std::memcpy(&v, m_.data() + ptr, 4);
    return v;
  }
  std::uint64_t get64(std::uint64_t ptr) const {
    std::uint64_t v = 0;
    std::memcpy(&v, m_.data() + ptr, 8);
    return v;
  }
  std::uint16_t get16(std::uint64_t ptr) const {
    std::uint16_t v = 0;
    std::memcpy(&v, m_.data() + ptr, 2);
    return v;
  }

 private:
  std::span<std::uint8_t> m_;
};

struct Call {
  Caller& caller;
  std::span<const Value> p;
  WasiState& w;
  Mem mem;
  std::uint32_t u(std::size_t i) const { return static_cast<std::uint32_t>(p[i].bits); }
  std::uint64_t u64(std::size_t i) const { return p[i].bits; }
};

using Body = std::uint32_t (*)(Call&);

bool is_open(const WasiState& w, std::uint32_t fd) { return fd < 3 && !w.closed[fd]; }

std::uint64_t monotonic_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::uint64_t wall_now(WasiState& w) {
  if (w.config.wall_clock) {
    WasiTimestamp t = w.config.wall_clock->now();
    if (t.seconds > (UINT64_MAX - t.nanoseconds) / 1'000'000'000ull) return UINT64_MAX;
    return t.seconds * 1'000'000'000ull + t.nanoseconds;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// ---------------------------------------------------------------------------
// Arguments and environment

std::uint32_t args_sizes_get(Call& c) {
  std::uint64_t bytes = 0;
  for (const auto& a : c.w.config.args) bytes += a.size() + 1;
  if (!c.mem.put32(c.u(0), static_cast<std::uint32_t>(c.w.config.args.size()))) return kFault;
  if (!c.mem.put32(c.u(1), static_cast<std::uint32_t>(bytes))) return kFault;
  return kSuccess;
}

std::uint32_t args_get(Call& c) {
  std::uint64_t argv = c.u(0), buf = c.u(1);
  for (const auto& a : c.w.config.args) {
    if (!c.mem.put32(argv, static_cast<std::uint32_t>(buf))) return kFault;
    if (!c.mem.put(buf, a.c_str(), a.size() + 1)) return kFault;
    argv += 4;
    buf += a.size() + 1;
  }
  return kSuccess;
}

std::uint32_t environ_sizes_get(Call& c) {
  if (!c.mem.put32(c.u(0), 0) || !c.mem.put32(c.u(1), 0)) return kFault;
  return kSuccess;
}
std::uint32_t environ_get(Call&) { return kSuccess; }

// ---------------------------------------------------------------------------
// Clocks and random bytes

std::uint32_t clock_res_get(Call& c) {
  std::uint64_t res = 1;
  switch (c.u(0)) {
    case 0: res = c.w.config.wall_clock ? c.w.config.wall_clock->resolution_ns() : 1000; break;
    case 1:
    case 2:
    case 3: res = 1; break;
    default: return kInval;
  }
  return c.mem.put64(c.u(1), res) ? kSuccess : kFault;
}

std::uint32_t clock_time_get(Call& c) {
  std::uint64_t t = 0;
  switch (c.u(0)) {
    case 0: t = wall_now(c.w); break;
    // Processor-time clocks read the monotonic clock: a run has one thread.
    case 1:
    case 2:
    case 3: t = monotonic_now(); break;
    default: return kInval;
  }
  return c.mem.put64(c.u(2), t) ? kSuccess : kFault;
}

std::uint32_t random_get(Call& c) {
  std::uint64_t ptr = c.u(0), len = c.u(1);
  if (!c.mem.ok(ptr, len)) return kFault;
  std::span<std::uint8_t> out(c.mem.at(ptr), len);
  if (c.w.config.random) {
    c.w.config.random->fill(out);
  } else {
    std::fill(out.begin(), out.end(), 0);
  }
  return kSuccess;
}

// ---------------------------------------------------------------------------
// Standard streams

std::uint32_t fd_read(Call& c) {
  std::uint32_t fd = c.u(0);
  std::uint64_t iovs = c.u(1), n = c.u(2), nread_ptr = c.u(3);
  if (!is_open(c.w, fd)) return kBadf;
  if (fd != 0) return kBadf;
  if (n > UINT32_MAX / 8 || !c.mem.ok(iovs, n * 8)) return kFault;
  const auto& in = c.w.config.stdin_bytes;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t buf = c.mem.get32(iovs + 8 * i), len = c.mem.get32(iovs + 8 * i + 4);
    if (!c.mem.ok(buf, len)) return kFault;
    std::size_t left = in.size() - c.w.stdin_pos;
    std::size_t take = std::min<std::uint64_t>(len, left);
    if (take) std::memcpy(c.mem.at(buf), in.data() + c.w.stdin_pos, take);
    c.w.stdin_pos += take;
    total += take;
    if (take < len) break;
  }
  return c.mem.put32(nread_ptr, static_cast<std::uint32_t>(total)) ? kSuccess : kFault;
}

WasiOutputPipe* output_pipe(WasiState& w, std::uint32_t fd) {
  if (fd == 1) return w.config.stdout_pipe.get();
  if (fd == 2) return w.config.stderr_pipe.get();
  return nullptr;
}

// A write that does not fit the pipe is refused whole: NOSPC while the pipe
// still has room for something smaller, PIPE once it is full (closed).
std::uint32_t fd_write(Call& c) {
  std::uint32_t fd = c.u(0);
  std::uint64_t iovs = c.u(1), n = c.u(2), written_ptr = c.u(3);
  if (!is_open(c.w, fd)) return kBadf;
  WasiOutputPipe* pipe = output_pipe(c.w, fd);
  if (!pipe) return kBadf;
  if (n > UINT32_MAX / 8 || !c.mem.ok(iovs, n * 8)) return kFault;
  std::vector<std::uint8_t> joined;
  std::span<const std::uint8_t> data;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t buf = c.mem.get32(iovs + 8 * i), len = c.mem.get32(iovs + 8 * i + 4);
    if (!c.mem.ok(buf, len)) return kFault;
    total += len;
  }
  if (total > UINT32_MAX) return kInval;
  if (n == 1) {
    data = {c.mem.at(c.mem.get32(iovs)), static_cast<std::size_t>(total)};
  } else {
    joined.reserve(total);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t buf = c.mem.get32(iovs + 8 * i), len = c.mem.get32(iovs + 8 * i + 4);
      joined.insert(joined.end(), c.mem.at(buf), c.mem.at(buf) + len);
    }
    data = joined;
  }
  if (!data.empty()) {
    if (pipe->writable() == 0) return kPipe;
    if (!pipe->write(data)) return kNospc;
  }
  return c.mem.put32(written_ptr, static_cast<std::uint32_t>(total)) ? kSuccess : kFault;
}

std::uint32_t fd_close(Call& c) {
  std::uint32_t fd = c.u(0);
  if (!is_open(c.w, fd)) return kBadf;
  c.w.closed[fd] = true;
  return kSuccess;
}

std::uint32_t fd_fdstat_get(Call& c) {
  std::uint32_t fd = c.u(0);
  if (!is_open(c.w, fd)) return kBadf;
  std::uint8_t st[24] = {};
  st[0] = kFiletypeCharacterDevice;
  std::uint64_t rights = (fd == 0 ? kRightFdRead : kRightFdWrite) | kRightPollFdReadwrite;
  std::memcpy(st + 8, &rights, 8);
  return c.mem.put(c.u(1), st, sizeof st) ? kSuccess : kFault;
}

std::uint32_t fd_filestat_get(Call& c) {
  std::uint32_t fd = c.u(0);
  if (!is_open(c.w, fd)) return kBadf;
  std::uint8_t st[64] = {};
  st[16] = kFiletypeCharacterDevice;
  return c.mem.put(c.u(1), st, sizeof st) ? kSuccess : kFault;
}

// Calls that a standard stream accepts without effect.
std::uint32_t std_ok(Call& c) { return is_open(c.w, c.u(0)) ? kSuccess : kBadf; }
// Calls that make no sense on a stream: seeking, positioned I/O.
std::uint32_t std_spipe(Call& c) { return is_open(c.w, c.u(0)) ? kSpipe : kBadf; }
std::uint32_t std_inval(Call& c) { return is_open(c.w, c.u(0)) ? kInval : kBadf; }
std::uint32_t std_notsup(Call& c) { return is_open(c.w, c.u(0)) ? kNotsup : kBadf; }
// Directory calls: there are no directories, a stream is not one.
std::uint32_t std_notdir(Call& c) { return is_open(c.w, c.u(0)) ? kNotdir : kBadf; }
// Path calls whose directory descriptor is their third parameter.
std::uint32_t std_notdir_third(Call& c) { return is_open(c.w, c.u(2)) ? kNotdir : kBadf; }
std::uint32_t always_badf(Call&) { return kBadf; }
std::uint32_t always_success(Call&) { return kSuccess; }
std::uint32_t always_nosys(Call&) { return kNosys; }

std::uint32_t fd_renumber(Call& c) {
  if (!is_open(c.w, c.u(0)) || !is_open(c.w, c.u(1))) return kBadf;
  return kNotsup;
}

// ---------------------------------------------------------------------------
// poll_oneoff: clock subscriptions sleep (never past the store's epoch
// deadline, which then interrupts the run); stream subscriptions are ready at
// once, since standard input is a buffer and the pipes never block.

constexpr std::uint8_t kEventClock = 0, kEventFdRead = 1, kEventFdWrite = 2;
constexpr std::uint16_t kEventHangup = 1;

struct PollOutcome {
  std::uint32_t err = kSuccess;
  bool interrupted = false;
};

PollOutcome poll_oneoff(Call& c, StoreState& st) {
  std::uint64_t in = c.u(0), out = c.u(1), n = c.u(2), nevents_ptr = c.u(3);
  if (n == 0) return {kInval, false};
  if (n > UINT32_MAX / 48 || !c.mem.ok(in, n * 48) || !c.mem.ok(out, n * 32)) return {kFault, false};
  std::uint32_t events = 0;
  auto put_event = [&](std::uint64_t userdata, std::uint16_t error, std::uint8_t type, std::uint64_t nbytes,
                       std::uint16_t flags) {
    std::uint8_t ev[32] = {};
    std::memcpy(ev, &userdata, 8);
    std::memcpy(ev + 8, &error, 2);
    ev[10] = type;
    std::memcpy(ev + 16, &nbytes, 8);
    std::memcpy(ev + 24, &flags, 2);
    std::memcpy(c.mem.at(out + 32ull * events), ev, 32);
    ++events;
  };
  // Streams first: they are always ready.
  std::uint64_t now_mono = monotonic_now();
  std::uint64_t earliest = UINT64_MAX;  // monotonic time of the first clock event
  std::vector<std::pair<std::uint64_t, std::uint64_t>> clocks;  // userdata, monotonic time due
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t s = in + 48 * i;
    std::uint64_t userdata = c.mem.get64(s);
    std::uint8_t tag = *c.mem.at(s + 8);
    if (tag == kEventFdRead || tag == kEventFdWrite) {
      std::uint32_t fd = c.mem.get32(s + 16);
      if (!is_open(c.w, fd)) {
        put_event(userdata, kBadf, tag, 0, 0);
      } else if (tag == kEventFdRead) {
        if (fd != 0) {
          put_event(userdata, kBadf, tag, 0, 0);
        } else {
          std::uint64_t left = c.w.config.stdin_bytes.size() - c.w.stdin_pos;
          put_event(userdata, kSuccess, tag, left, left == 0 ? kEventHangup : 0);
        }
      } else {
        WasiOutputPipe* pipe = output_pipe(c.w, fd);
        if (!pipe) {
          put_event(userdata, kBadf, tag, 0, 0);
        } else {
          std::uint64_t room = pipe->writable();
          put_event(userdata, kSuccess, tag, room, room == 0 ? kEventHangup : 0);
        }
      }
    } else if (tag == kEventClock) {
      std::uint32_t id = c.mem.get32(s + 16);
      std::uint64_t timeout = c.mem.get64(s + 24);
      std::uint16_t flags = c.mem.get16(s + 40);
      if (id > 3) {
        put_event(userdata, kInval, tag, 0, 0);
        continue;
      }
      std::uint64_t delay = timeout;
      if (flags & 1) {  // absolute time on that clock
        std::uint64_t clock_now = id == 0 ? wall_now(c.w) : now_mono;
        delay = timeout > clock_now ? timeout - clock_now : 0;
      }
      std::uint64_t at = delay > UINT64_MAX - now_mono ? UINT64_MAX : now_mono + delay;
      earliest = std::min(earliest, at);
      clocks.emplace_back(userdata, at);
    } else {
      put_event(userdata, kInval, tag, 0, 0);
    }
  }
  if (events == 0 && earliest != UINT64_MAX) {
    // Sleep in slices so that the epoch deadline still ends the run.
    for (;;) {
      if (st.engine->config().epoch_interruption && st.engine->epoch() >= st.deadline) return {kSuccess, true};
      std::uint64_t now = monotonic_now();
      if (now >= earliest) break;
      std::uint64_t slice = std::min<std::uint64_t>(earliest - now, 5'000'000);
      std::this_thread::sleep_for(std::chrono::nanoseconds(slice));
    }
  }
  std::uint64_t now = monotonic_now();
  for (const auto& [userdata, at] : clocks)
    if (at <= now) put_event(userdata, kSuccess, kEventClock, 0, 0);
  if (!c.mem.put32(nevents_ptr, events)) return {kFault, false};
  return {kSuccess, false};
}

// ---------------------------------------------------------------------------
// Registration

struct Entry {
  const char* name;
  std::vector<ValType> params;
  Body body;
};

constexpr ValType I = ValType::I32;
constexpr ValType L = ValType::I64;

std::vector<Entry> entries() {
  return {
      {"args_get", {I, I}, args_get},
      {"args_sizes_get", {I, I}, args_sizes_get},
      {"environ_get", {I, I}, environ_get},
      {"environ_sizes_get", {I, I}, environ_sizes_get},
      {"clock_res_get", {I, I}, clock_res_get},
      {"clock_time_get", {I, L, I}, clock_time_get},
      {"fd_advise", {I, L, L, I}, std_spipe},
      {"fd_allocate", {I, L, L}, std_spipe},
      {"fd_close", {I}, fd_close},
      {"fd_datasync", {I}, std_inval},
      {"fd_fdstat_get", {I, I}, fd_fdstat_get},
      {"fd_fdstat_set_flags", {I, I}, std_ok},
      {"fd_fdstat_set_rights", {I, L, L}, std_ok},
      {"fd_filestat_get", {I, I}, fd_filestat_get},
      {"fd_filestat_set_size", {I, L}, std_inval},
      {"fd_filestat_set_times", {I, L, L, I}, std_notsup},
      {"fd_pread", {I, I, I, L, I}, std_spipe},
      {"fd_prestat_get", {I, I}, always_badf},
      {"fd_prestat_dir_name", {I, I, I}, always_badf},
      {"fd_pwrite", {I, I, I, L, I}, std_spipe},
      {"fd_read", {I, I, I, I}, fd_read},
      {"fd_readdir", {I, I, I, L, I}, std_notdir},
      {"fd_renumber", {I, I}, fd_renumber},
      {"fd_seek", {I, L, I, I}, std_spipe},
      {"fd_sync", {I}, std_inval},
      {"fd_tell", {I, I}, std_spipe},
      {"fd_write", {I, I, I, I}, fd_write},
      {"path_create_directory", {I, I, I}, std_notdir},
      {"path_filestat_get", {I, I, I, I, I}, std_notdir},
      {"path_filestat_set_times", {I, I, I, I, L, L, I}, std_notdir},
      {"path_link", {I, I, I, I, I, I, I}, std_notdir},
      {"path_open", {I, I, I, I, I, L, L, I, I}, std_notdir},
      {"path_readlink", {I, I, I, I, I, I}, std_notdir},
      {"path_remove_directory", {I, I, I}, std_notdir},
      {"path_rename", {I, I, I, I, I, I}, std_notdir},
      {"path_symlink", {I, I, I, I, I}, std_notdir_third},
      {"path_unlink_file", {I, I, I}, std_notdir},
      {"proc_raise", {I}, always_nosys},
      {"sched_yield", {}, always_success},
      {"random_get", {I, I}, random_get},
      {"sock_accept", {I, I, I}, std_notsup},
      {"sock_recv", {I, I, I, I, I, I}, std_notsup},
      {"sock_send", {I, I, I, I, I}, std_notsup},
      {"sock_shutdown", {I, I}, std_notsup},
  };
}

Result<WasiState*> context_of(Caller& caller) {
  StoreState& st = caller.store().state();
  if (!st.wasi) return kl::core::fail("the store has no WASI context");
  return st.wasi.get();
}

}  // namespace

Result<void> add_wasi(Linker& linker) {
  constexpr std::string_view module = "wasi_snapshot_preview1";
  for (const Entry& e : entries()) {
    Body body = e.body;
    auto ok = linker.define_func(
        module, e.name, FuncType{e.params, {ValType::I32}},
        [body](Caller& caller, std::span<const Value> params, std::span<Value> results) -> Result<void> {
          auto w = context_of(caller);
          if (!w) return std::unexpected(w.error());
          Call c{caller, params, **w, Mem(caller.memory())};
          results[0] = Value::i32(static_cast<std::int32_t>(body(c)));
          return {};
        });
    if (!ok) return ok;
  }
  auto poll = linker.define_func(
      module, "poll_oneoff", FuncType{{I, I, I, I}, {ValType::I32}},
      [](Caller& caller, std::span<const Value> params, std::span<Value> results) -> Result<void> {
        auto w = context_of(caller);
        if (!w) return std::unexpected(w.error());
        Call c{caller, params, **w, Mem(caller.memory())};
        PollOutcome r = poll_oneoff(c, caller.store().state());
        if (r.interrupted) return std::unexpected(make_trap(TrapCode::Interrupt));
        results[0] = Value::i32(static_cast<std::int32_t>(r.err));
        return {};
      });
  if (!poll) return poll;
  return linker.define_func(module, "proc_exit", FuncType{{I}, {}},
                            [](Caller&, std::span<const Value> params, std::span<Value>) -> Result<void> {
                              return std::unexpected(make_proc_exit(params[0].as_i32()));
                            });
}

}  // namespace kl::wasm::engine
