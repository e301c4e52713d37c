// Reading the firmware's ELF file with libelf.
#include "sim/backend/arm/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace sim {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error("ELF image " + path + ": " + what);
}

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};

// What to do when the image cannot be opened, by the reason.
const char* open_advice(int err) {
  switch (err) {
    case ENOENT: return "build the firmware image first (cmake --preset arm && cmake --build build/arm)";
    case ELOOP: return "the path runs into a loop of symbolic links; give the path of the image file itself";
    case ENAMETOOLONG: return "the path is longer than the system allows; give a shorter one";
    case EACCES:
    case EPERM: return "a folder on the path cannot be searched or the file cannot be read; fix the permissions";
    default: return "check the path; pass the linked .elf image";
  }
}

// The extent [from, from + size) as text, for messages.
std::string extent(uint64_t from, uint64_t size) {
  char text[48];
  const uint64_t to = from + size;  // both below 2^33: no wrap
  std::snprintf(text, sizeof text, "0x%08" PRIX64 "-0x%08" PRIX64, from, to);
  return text;
}

}  // namespace

ElfImage::ElfImage(const std::string& path) : path_(path) {
  // Non-blocking, so that a FIFO does not hold the open until a writer comes; it is refused next.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    fail(path, std::string(std::strerror(err)) + "; " + open_advice(err));
  }
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(path, std::string("cannot read its status: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
      fail(path, std::string("not a regular file (") +
                     (S_ISDIR(st.st_mode)    ? "a folder"
                      : S_ISFIFO(st.st_mode) ? "a FIFO"
                                             : "a device or socket") +
                     "); pass the linked .elf image");
    read(fd, static_cast<uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

// Reads `size` bytes at `offset` of the file (the caller has checked they lie in it).
void ElfImage::read_bytes(int fd, uint64_t offset, uint8_t* to, size_t size, const std::string& which) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path_, "cannot read " + which + ": " + std::strerror(errno) + "; check the file and the disk");
    if (n == 0) fail(path_, which + " is truncated: the file ended while it was read (is it being written?)");
    done += static_cast<size_t>(n);
  }
}

void ElfImage::read(int fd, uint64_t file_size) {
  if (elf_version(EV_CURRENT) == EV_NONE) fail(path_, "libelf is too old for this program");
  std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd, ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail(path_, "not an ELF file; pass the linked .elf image");
  GElf_Ehdr eh;
  if (gelf_getehdr(elf.get(), &eh) == nullptr) fail(path_, elf_errmsg(-1));
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
    fail(path_, "not a 32-bit little-endian ARM image; pass the image built by the arm preset");
  if (eh.e_type != ET_EXEC) fail(path_, "not a linked executable (an object file?); pass the linked image");
  entry_ = static_cast<uint32_t>(eh.e_entry);

  size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) fail(path_, elf_errmsg(-1));
  if (phnum > 0 && eh.e_phentsize != sizeof(Elf32_Phdr))
    fail(path_, "its header gives program headers of " + std::to_string(eh.e_phentsize) + " bytes (e_phentsize), not " +
                    std::to_string(sizeof(Elf32_Phdr)) + "; the image is malformed, link it again");
  // Only the headers and the segments' bytes are read, never the whole file: a segment's bytes
  // past the target's memories are refused before they are read.
  bool has_bytes = false;
  std::vector<size_t> indices;  // each segment's program header
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) fail(path_, elf_errmsg(-1));
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    const std::string which = "program segment " + std::to_string(i);
    // Compared without sums, so no offset or size can wrap past a bound.
    if (ph.p_filesz > ph.p_memsz)
      fail(path_, which + " holds more file bytes than its memory size; the image is malformed, link it again");
    if (ph.p_filesz > 0 && (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset))
      fail(path_, which + " is truncated: its bytes run past the end of the file");
    if (ph.p_filesz > kMaxSegmentBytes)
      fail(path_, which + " holds " + std::to_string(ph.p_filesz) +
                      " bytes, more than any memory of an STM32L0; link the image with its memory map");
    // A 32-bit ELF holds 32-bit addresses and sizes, so these casts keep every value.
    Segment s{
        static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_vaddr), static_cast<uint32_t>(ph.p_memsz), {}};
    s.bytes.resize(ph.p_filesz);
    read_bytes(fd, ph.p_offset, s.bytes.data(), s.bytes.size(), which);
    has_bytes = has_bytes || ph.p_filesz > 0;
    segments_.push_back(std::move(s));
    indices.push_back(i);
  }
  if (!has_bytes) fail(path_, "no loadable segment");
  check_overlaps(indices);

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf.get(), scn)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) continue;
    // The symbol table and its names are read whole, so their sizes are bounded first.
    GElf_Shdr names;
    Elf_Scn* names_scn = elf_getscn(elf.get(), sh.sh_link);
    if (sh.sh_size > kMaxTableBytes ||
        (names_scn != nullptr && gelf_getshdr(names_scn, &names) != nullptr && names.sh_size > kMaxTableBytes))
      fail(path_, "its symbol table or their names take more than " + std::to_string(kMaxTableBytes >> 20) +
                      " MiB, more than a firmware's; the image is malformed, link it again");
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr || sh.sh_entsize == 0) continue;
    const size_t count = sh.sh_size / sh.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      const char* name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0' || sym.st_shndx == SHN_UNDEF) continue;
      const bool func = GELF_ST_TYPE(sym.st_info) == STT_FUNC;
      // Mapping symbols ($t, $d, ...) mark code and data runs, not names a user knows.
      if (name[0] == '$') continue;
      Symbol s{static_cast<uint32_t>(sym.st_value) & (func ? ~1u : ~0u), static_cast<uint32_t>(sym.st_size),
               plain_name(name), func, GELF_ST_BIND(sym.st_info) == STB_WEAK};
      if (func && s.size > 0) functions_.push_back(s);
      symbols_.push_back(std::move(s));
    }
  }
  // At one address the strong name first: the weak handler aliases share Default_Handler's code.
  std::sort(functions_.begin(), functions_.end(),
            [](const Symbol& a, const Symbol& b) { return a.addr != b.addr ? a.addr < b.addr : !a.weak && b.weak; });
}

// Two segments that share bytes, where they are loaded or where they run, would overwrite each
// other (.data's image over code, say): an image the linker never makes.
void ElfImage::check_overlaps(const std::vector<size_t>& indices) const {
  struct Extent {
    uint64_t from, size;
    size_t segment;
    const char* what;
  };
  std::vector<Extent> extents;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& s = segments_[i];
    if (!s.bytes.empty()) extents.push_back({s.paddr, s.bytes.size(), i, "bytes"});
    if (s.vaddr != s.paddr || s.mem_size != s.bytes.size()) extents.push_back({s.vaddr, s.mem_size, i, "memory"});
  }
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.from < b.from; });
  for (size_t i = 0; i < extents.size(); ++i)
    for (size_t j = i + 1; j < extents.size() && extents[j].from < extents[i].from + extents[i].size; ++j) {
      const Extent& a = extents[i];
      const Extent& b = extents[j];
      if (a.segment == b.segment) continue;
      fail(path_, "the " + std::string(a.what) + " of program segment " + std::to_string(indices[a.segment]) + " (" +
                      extent(a.from, a.size) + ") and the " + b.what + " of program segment " +
                      std::to_string(indices[b.segment]) + " (" + extent(b.from, b.size) +
                      ") overlap; the image is malformed, link it again");
    }
}

std::string ElfImage::plain_name(std::string_view name) {
  // No identifier has a '.', so the first of these markers starts the compiler's part.
  static constexpr std::string_view kMarkers[] = {".constprop.", ".isra.", ".part.", ".lto_priv.", ".cold"};
  size_t cut = name.size();
  for (std::string_view marker : kMarkers) cut = std::min(cut, name.find(marker));
  return std::string(name.substr(0, cut));
}

std::optional<uint32_t> ElfImage::symbol(std::string_view name) const {
  for (const Symbol& s : symbols_)
    if (s.name == name) return s.addr;
  return std::nullopt;
}

const ElfImage::Symbol* ElfImage::function_at(uint32_t addr) const {
  addr &= ~1u;
  auto it = std::upper_bound(functions_.begin(), functions_.end(), addr,
                             [](uint32_t a, const Symbol& s) { return a < s.addr; });
  if (it == functions_.begin()) return nullptr;
  const uint32_t start = std::prev(it)->addr;
  it = std::lower_bound(functions_.begin(), it, start, [](const Symbol& s, uint32_t a) { return s.addr < a; });
  return addr - it->addr < it->size ? &*it : nullptr;
}

std::string ElfImage::function_name(uint32_t addr) const {
  const Symbol* s = function_at(addr);
  return s ? s->name : std::string();
}

std::optional<std::pair<uint32_t, uint32_t>> ElfImage::function_range(std::string_view name) const {
  for (const Symbol& s : functions_)
    if (s.name == name) return std::make_pair(s.addr, s.addr + s.size);
  return std::nullopt;
}

}  // namespace sim
