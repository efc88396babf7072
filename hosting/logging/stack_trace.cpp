#include "hosting/logging/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hosting::logging {
namespace {

// Function names come from the executable's ELF symbol table. Its string
// table (most of its size: about 900 KB here) is mapped from the file and
// read in place, so its pages are loaded only when a name is looked up and
// cost no memory of the process's own; at load only the symbol entries are
// read, into a sorted index of 16 bytes per entry (about 120 KB). The debug information is
// never touched: a symbolizer that reads it on start-up (for source lines)
// costs hundreds of milliseconds and tens of megabytes for a binary built
// with -g. Code of shared libraries is named through the dynamic linker's
// own table (dladdr1), which holds their exported symbols.
class SymbolTable {
 public:
  struct Found {
    std::string_view name;
    std::uintptr_t start = 0;
  };

  static const SymbolTable& get() {
    static const SymbolTable table;
    return table;
  }

  std::optional<Found> find(std::uintptr_t pc) const {
    if (pc >= bias_) {
      const std::uintptr_t address = pc - bias_;
      auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                    [](std::uintptr_t a, const Symbol& s) { return a < s.value; });
      if (after != symbols_.begin()) {
        const Symbol& s = *(after - 1);
        if (address < s.value + s.size) return Found{name_at(s.name), s.value + bias_};
      }
    }
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(reinterpret_cast<void*>(pc), &info, &entry, RTLD_DL_SYMENT) != 0 &&
        info.dli_sname != nullptr && entry != nullptr) {
      const auto* sym = static_cast<const ElfW(Sym)*>(entry);
      const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      if (pc >= start && pc < start + sym->st_size) return Found{info.dli_sname, start};
    }
    return std::nullopt;
  }

 private:
  struct Symbol {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t name;  // offset into the string table
  };

  // A read-only private mapping of part of a file at any offset, never
  // unmapped.
  class FileView {
   public:
    FileView(int fd, std::uint64_t offset, std::size_t size) {
      const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
      skip_ = static_cast<std::size_t>(offset % page);
      void* p = ::mmap(nullptr, size + skip_, PROT_READ, MAP_PRIVATE, fd,
                       static_cast<off_t>(offset - skip_));
      base_ = p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
      size_ = base_ != nullptr ? size : 0;
    }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    const char* data() const { return base_ != nullptr ? base_ + skip_ : nullptr; }
    std::size_t size() const { return size_; }

   private:
    const char* base_ = nullptr;
    std::size_t skip_ = 0;
    std::size_t size_ = 0;
  };

  SymbolTable() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          // The first object reported is the executable itself.
          *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
          return 1;
        },
        &bias_);
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    load(fd);
    ::close(fd);  // the mapping outlives the descriptor
  }

  static bool read_at(int fd, void* out, std::size_t n, std::uint64_t offset) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  static bool wanted(const ElfW(Sym) & sym, std::size_t names) {
    const int type = ELF64_ST_TYPE(sym.st_info);
    return (type == STT_FUNC || type == STT_OBJECT) && sym.st_shndx != SHN_UNDEF &&
           sym.st_name < names;
  }

  void load(int fd) {
    ElfW(Ehdr) header;
    if (!read_at(fd, &header, sizeof header, 0) ||
        std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG ||
        header.e_shentsize != sizeof(ElfW(Shdr))) {
      return;
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!read_at(fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)), header.e_shoff)) return;
    const ElfW(Shdr)* table = nullptr;
    for (const auto& s : sections) {
      if (s.sh_type == SHT_SYMTAB) table = &s;
    }
    if (table == nullptr) {
      for (const auto& s : sections) {
        if (s.sh_type == SHT_DYNSYM) table = &s;
      }
    }
    if (table == nullptr || table->sh_link >= sections.size()) return;
    const ElfW(Shdr)& strings = sections[table->sh_link];
    FileView names(fd, strings.sh_offset, strings.sh_size);
    if (names.data() == nullptr) return;
    // Read in chunks through one buffer, in one pass into an index sized
    // for every entry: a fresh buffer of the whole table would cost a page
    // fault per 4 KB, a mapping of it an unmap that stops every thread of
    // the process, and each read is a system call.
    const std::size_t count = table->sh_size / sizeof(ElfW(Sym));
    symbols_.reserve(count);
    constexpr std::size_t kChunk = 2048;
    std::vector<ElfW(Sym)> chunk(std::min(kChunk, count));
    for (std::size_t at = 0; at < count; at += kChunk) {
      const std::size_t n = std::min(kChunk, count - at);
      if (!read_at(fd, chunk.data(), n * sizeof(ElfW(Sym)),
                   table->sh_offset + at * sizeof(ElfW(Sym)))) {
        symbols_.clear();
        return;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const ElfW(Sym)& sym = chunk[i];
        if (!wanted(sym, names.size())) continue;
        symbols_.push_back({sym.st_value, static_cast<std::uint32_t>(sym.st_size),
                            static_cast<std::uint32_t>(sym.st_name)});
      }
    }
    std::sort(symbols_.begin(), symbols_.end(),
              [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
    names_ = names.data();
    names_size_ = names.size();
  }

  std::string_view name_at(std::uint32_t offset) const {
    const char* name = names_ + offset;
    return std::string_view(name, ::strnlen(name, names_size_ - offset));
  }

  std::uintptr_t bias_ = 0;
  std::vector<Symbol> symbols_;
  // The mapped string table, never unmapped: a stack may be written by any
  // thread up to the very end, after static destructors have run.
  const char* names_ = nullptr;
  std::size_t names_size_ = 0;
};

constexpr int kMaxFrames = 128;

std::string demangle(std::string_view name) {
  std::string text(name);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(text.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : text;
}

// Writes frames[first..n) one a line, numbered from 0.
std::string format_frames(const SymbolTable& table, void* const* frames, int first, int n) {
  std::string out;
  for (int i = first; i < n; ++i) {
    const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]) - 1;
    auto symbol = table.find(pc);
    if (!symbol) {
      fmt::format_to(std::back_inserter(out), "{:2}# 0x{:x}\n", i - first, pc);
    } else {
      fmt::format_to(std::back_inserter(out), "{:2}# {}+0x{:x}\n", i - first,
                     demangle(symbol->name), pc - symbol->start);
    }
  }
  return out;
}

// The index after the frame that lies in `function`, or `otherwise` when none
// does: a sanitizer's interceptor of backtrace() may stand before it. A
// return address points after its call; one byte back lies inside the
// calling instruction, hence in the caller's function even when the call was
// its last instruction.
int after_frame_of(const SymbolTable& table, std::uintptr_t function, void* const* frames, int n,
                   int otherwise) {
  if (auto self = table.find(function)) {
    for (int i = 0; i < n; ++i) {
      auto symbol = table.find(reinterpret_cast<std::uintptr_t>(frames[i]) - 1);
      if (symbol && symbol->start == self->start) return i + 1;
    }
  }
  return otherwise;
}

}  // namespace

std::string current_stack() {
  void* frames[kMaxFrames + 1];
  const int n = ::backtrace(frames, kMaxFrames + 1);
  return stack_text(frames, n, reinterpret_cast<std::uintptr_t>(&current_stack));
}

std::string stack_text(void* const* frames, int n, std::uintptr_t function) {
  const SymbolTable& table = SymbolTable::get();
  return format_frames(table, frames, after_frame_of(table, function, frames, n, 1), n);
}

std::optional<std::string> symbol_name(std::uintptr_t pc) {
  auto symbol = SymbolTable::get().find(pc);
  if (!symbol) return std::nullopt;
  return demangle(symbol->name);
}

void preload_stack_symbols() {
  // Building the index takes a millisecond or two that the start of the
  // process need not wait for; the thread ends when it is done.
  std::thread([] {
    (void)SymbolTable::get();
    // The unwinder's first use loads libgcc_s; done here rather than on the
    // thread of the first failed request.
    void* frame[1];
    (void)::backtrace(frame, 1);
  }).detach();
}

}  // namespace hosting::logging
