// Reading the firmware's ELF file with libelf.
#include "sim/backend/arm/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace

ElfImage::ElfImage(const std::string& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0)
    fail(path, std::string(std::strerror(errno)) +
                   "; build the firmware image first (cmake --preset arm && cmake --build build/arm)");
  try {
    read(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void ElfImage::read(int fd) {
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
  size_t file_size = 0;
  char* raw = elf_rawfile(elf.get(), &file_size);
  bool has_bytes = false;
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) fail(path_, elf_errmsg(-1));
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    const std::string which = "program segment " + std::to_string(i);
    // Compared without sums, so no offset or size can wrap past a bound.
    if (ph.p_filesz > ph.p_memsz)
      fail(path_, which + " holds more file bytes than its memory size; the image is malformed, link it again");
    if (ph.p_filesz > 0 && (raw == nullptr || ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset))
      fail(path_, which + " is truncated: its bytes run past the end of the file");
    // A 32-bit ELF holds 32-bit addresses and sizes, so these casts keep every value.
    Segment s{
        static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_vaddr), static_cast<uint32_t>(ph.p_memsz), {}};
    s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    has_bytes = has_bytes || ph.p_filesz > 0;
    segments_.push_back(std::move(s));
  }
  if (!has_bytes) fail(path_, "no loadable segment");

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf.get(), scn)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) continue;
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
