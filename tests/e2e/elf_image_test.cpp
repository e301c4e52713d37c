// netlamp-sim on hand-made ELF images: a segment larger than flash or RAM, misplaced or over
// another, or a malformed header, is refused with exit 2 and a message that says which and what
// to do; so is a path that is no image file (a link loop, a FIFO, a folder); a sound one runs,
// and of a large file only the headers and segments are read.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kExitUsage = 2;
constexpr int kExitHalt = 3;

struct Segment {
  uint32_t paddr, vaddr, filesz, memsz;
  uint32_t offset = 0;  // 0: the bytes follow the headers
};

// The vector table and reset code of a 16-byte image at 0x08000000: SP at the top of RAM, the
// reset vector (Thumb) at 0x08000008, which runs "cpsid i; b ." for ever.
constexpr uint8_t kCode[16] = {0x00, 0x20, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08,
                               0x72, 0xB6, 0xFE, 0xE7, 0x00, 0x00, 0x00, 0x00};
const Segment kCodeSegment{0x08000000, 0x08000000, sizeof kCode, sizeof kCode};

// A 32-bit little-endian ARM executable with these program headers and no sections, written by
// hand so each case needs no cross compiler. The first kCode bytes of each segment are kCode.
// `phentsize` replaces the header's size of a program header. With `symtab_size`, section headers
// follow the segments' bytes: a symbol table of that size at 1 MiB, the file sparse up to its end.
void write_elf(const fs::path& path, const std::vector<Segment>& segments, uint16_t phentsize = sizeof(Elf32_Phdr),
               uint32_t symtab_size = 0) {
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_ARM;
  eh.e_version = EV_CURRENT;
  eh.e_entry = 0x08000009;
  eh.e_phoff = sizeof eh;
  eh.e_flags = 0x05000200;  // EABI 5, soft float
  eh.e_ehsize = sizeof eh;
  eh.e_phentsize = phentsize;
  eh.e_phnum = static_cast<Elf32_Half>(segments.size());
  std::vector<Elf32_Phdr> phdrs;
  std::string data;
  uint32_t at = sizeof eh + segments.size() * sizeof(Elf32_Phdr);
  for (const Segment& s : segments) {
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = s.offset != 0 ? s.offset : at;
    ph.p_paddr = s.paddr;
    ph.p_vaddr = s.vaddr;
    ph.p_filesz = s.filesz;
    ph.p_memsz = s.memsz;
    ph.p_flags = PF_R | PF_X;
    ph.p_align = 4;
    phdrs.push_back(ph);
    if (s.offset != 0) continue;
    std::string bytes(s.filesz, '\x5A');
    bytes.replace(0, std::min<size_t>(sizeof kCode, bytes.size()), reinterpret_cast<const char*>(kCode),
                  std::min<size_t>(sizeof kCode, bytes.size()));
    data += bytes;
    at += s.filesz;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&eh), sizeof eh);
  out.write(reinterpret_cast<const char*>(phdrs.data()),
            static_cast<std::streamsize>(phdrs.size() * sizeof(Elf32_Phdr)));
  out << data;
  if (symtab_size != 0) {
    constexpr uint32_t kSymtabAt = 1u << 20;
    Elf32_Shdr sections[2]{};  // the null section, then the symbol table
    sections[1].sh_type = SHT_SYMTAB;
    sections[1].sh_offset = kSymtabAt;
    sections[1].sh_size = symtab_size;
    sections[1].sh_entsize = sizeof(Elf32_Sym);
    eh.e_shoff = at;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = 2;
    out.write(reinterpret_cast<const char*>(sections), sizeof sections);
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(&eh), sizeof eh);
    out.flush();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out.close();
    fs::resize_file(path, kSymtabAt + uintmax_t{symtab_size});
  }
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

struct Ending {
  int status = -1;
  std::string err;
};

Ending run_image(const fs::path& elf) {
  SimProcess sim({"--image", elf.string(), "--speed", "max", "--duration", "1", "--http-port", "0"});
  if (!sim.started()) return {-1, sim.error()};
  return {sim.wait_exit().value_or(-1), sim.err()};
}

class HandMadeImage : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_ / (name + ".elf"); }
  void TearDown() override { fs::remove_all(dir_); }

 private:
  fs::path dir_ = [] {
    std::string pattern = (fs::temp_directory_path() / "netlamp-e2e-elf-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()) != nullptr ? pattern : fs::temp_directory_path().string());
  }();
};

// The ELF writer's control: an image with nothing wrong runs into its masked loop (exit 3).
TEST_F(HandMadeImage, ASoundOneRuns) {
  const fs::path elf = path("sound");
  write_elf(elf, {kCodeSegment, {0x20000000, 0x20000000, 0, 0x2000}});
  const Ending r = run_image(elf);
  EXPECT_EQ(r.status, kExitHalt) << r.err;
  EXPECT_NE(r.err.find("endless loop with interrupts masked"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pc 0x0800000A"), std::string::npos) << r.err;
}

TEST_F(HandMadeImage, AMalformedOneIsRefusedWithExit2) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    const char* message;  // follows "ELF image <path>: "
    bool placement;       // the message goes on to the memory map to link against
    uint16_t phentsize = sizeof(Elf32_Phdr);
    uint32_t symtab_size = 0;
  };
  // clang-format off
  const Case cases[] = {
      {"larger_than_flash", {{0x08000000, 0x08000000, 70000, 70000}},
       "segment of 70000 bytes at 0x08000000 runs 4464 bytes past the end of flash (0x08010000)", true},
      {"larger_than_ram", {kCodeSegment, {0x20000000, 0x20000000, 9000, 9000}},
       "segment of 9000 bytes at 0x20000000 runs 808 bytes past the end of RAM (0x20002000)", true},
      {"past_flash_end", {kCodeSegment, {0x0800FF00, 0x0800FF00, 512, 512}},
       "segment of 512 bytes at 0x0800FF00 runs 256 bytes past the end of flash (0x08010000)", true},
      {"past_ram_end", {kCodeSegment, {0x0800FF00, 0x20001F00, 256, 512}},
       "segment's memory of 512 bytes at 0x20001F00 runs 256 bytes past the end of RAM (0x20002000)", true},
      {"outside_both", {kCodeSegment, {0x30000000, 0x30000000, 16, 16}},
       "segment of 16 bytes at 0x30000000 lies outside flash (0x08000000, 64 KB) and RAM (0x20000000, 8 KB)", true},
      {"wraps_the_address_space", {kCodeSegment, {0xFFFFFF00, 0xFFFFFF00, 512, 512}},
       "segment of 512 bytes at 0xFFFFFF00 lies outside flash", true},
      {"bss_larger_than_ram", {kCodeSegment, {0x20000000, 0x20000000, 0, 9000}},
       "segment's memory of 9000 bytes at 0x20000000 runs 808 bytes past the end of RAM", true},
      {"more_bytes_than_memory", {kCodeSegment, {0x20000000, 0x20000000, 16, 8}},
       "program segment 1 holds more file bytes than its memory size", false},
      {"bytes_past_the_file", {kCodeSegment, {0x20000000, 0x20000000, 0x20, 0x20, 0xFFFFFFF0}},
       "program segment 1 is truncated: its bytes run past the end of the file", false},
      {"no_bytes", {{0x20000000, 0x20000000, 0, 0x100}}, "no loadable segment", false},
      {"larger_than_any_memory", {{0x08000000, 0x08000000, 2u << 20, 2u << 20}},
       "program segment 0 holds 2097152 bytes, more than any memory of an STM32L0", false},
      {"data_image_over_code", {kCodeSegment, {0x08000004, 0x20000000, 16, 16}},
       "the bytes of program segment 0 (0x08000000-0x08000010) and the bytes of program segment 1 "
       "(0x08000004-0x08000014) overlap; the image is malformed, link it again", false},
      {"bss_over_data", {kCodeSegment, {0x08000100, 0x20000000, 16, 16}, {0x20000008, 0x20000008, 0, 0x100}},
       "the memory of program segment 1 (0x20000000-0x20000010) and the memory of program segment 2 "
       "(0x20000008-0x20000108) overlap", false},
      {"program_header_size_8", {kCodeSegment, {0x20000000, 0x20000000, 0, 0x2000}},
       "its header gives program headers of 8 bytes (e_phentsize), not 32; the image is malformed", false, 8},
      {"symbol_table_of_a_gigabyte", {kCodeSegment, {0x20000000, 0x20000000, 0, 0x2000}},
       "its symbol table or their names take more than 16 MiB, more than a firmware's", false, sizeof(Elf32_Phdr),
       1u << 30},
  };
  // clang-format on
  for (const Case& c : cases) {
    const fs::path elf = path(c.name);
    write_elf(elf, c.segments, c.phentsize, c.symtab_size);
    const Ending r = run_image(elf);
    EXPECT_EQ(r.status, kExitUsage) << c.name << ":\n" << r.err;
    EXPECT_NE(r.err.find("netlamp-sim: ELF image " + elf.string() + ": " + c.message), std::string::npos)
        << c.name << ":\n"
        << r.err;
    if (c.placement) {
      EXPECT_NE(r.err.find("link the image with the STM32L053R8 memory map"), std::string::npos) << c.name << r.err;
    }
  }
}

// Paths that lead to no image file: each is refused at once (exit 2), with the reason and what
// to do, not thrown past the message or left waiting in open().
TEST_F(HandMadeImage, APathThatIsNoImageFileIsRefusedWithExit2) {
  struct Case {
    const char* name;
    fs::path image;
    std::string message;  // follows "ELF image <path>: "
  };
  const fs::path loop = path("loop"), fifo = path("fifo"), folder = path("folder");
  fs::create_symlink(loop, loop.string() + ".2");
  fs::create_symlink(loop.string() + ".2", loop);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  const fs::path too_long = path(std::string(5000, 'n'));
  const Case cases[] = {
      {"link_loop", loop, "Too many levels of symbolic links; the path runs into a loop of symbolic links"},
      {"name_over_the_path_limit", too_long, "File name too long; the path is longer than the system allows"},
      {"fifo", fifo, "not a regular file (a FIFO); pass the linked .elf image"},
      {"folder", folder, "not a regular file (a folder); pass the linked .elf image"},
  };
  for (const Case& c : cases) {
    const Ending r = run_image(c.image);
    EXPECT_EQ(r.status, kExitUsage) << c.name << ":\n" << r.err;
    EXPECT_NE(r.err.find("netlamp-sim: ELF image " + c.image.string() + ": " + c.message), std::string::npos)
        << c.name << ":\n"
        << r.err;
  }
}

// Any program, its output to files of the test's folder.
class Program : public ChildProcess {
 public:
  Program(std::vector<std::string> argv, const fs::path& out) { spawn(std::move(argv), out, {}); }
};

// Root searches any folder, so as root netlamp-sim runs as the user nobody (setpriv, of
// util-linux), for whom the test's own folder (0700, root's) is already one it cannot search.
TEST_F(HandMadeImage, AnImageInAFolderThatCannotBeSearchedIsRefusedWithExit2) {
  const fs::path locked = path("locked");
  fs::create_directory(locked);
  const fs::path elf = locked / "image.elf";
  write_elf(elf, {kCodeSegment, {0x20000000, 0x20000000, 0, 0x2000}});
  fs::permissions(locked, fs::perms::none);
  std::vector<std::string> argv = {sim_path().string(), "--image", elf.string(),  "--speed", "max",
                                   "--duration",        "1",       "--http-port", "0"};
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  const fs::path out = path("locked_run.txt");
  Program sim(argv, out);
  ASSERT_TRUE(sim.started()) << sim.error();
  const std::optional<int> status = sim.wait_exit();
  fs::permissions(locked, fs::perms::owner_all);
  const std::string err = read_text(out);
  EXPECT_EQ(status, kExitUsage) << err;
  EXPECT_NE(err.find("netlamp-sim: ELF image " + elf.string() +
                     ": Permission denied; a folder on the path cannot be "
                     "searched or the file cannot be read"),
            std::string::npos)
      << err;
}

// The peak resident memory of a running process in KiB (VmHWM), 0 when it cannot be read.
long peak_resident_kib(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

// The firmware's image at the start of a sparse file of 1 GiB: it runs, and netlamp-sim never
// holds the file (a whole read would take a gigabyte of memory and seconds).
TEST_F(HandMadeImage, OfALargeFileOnlyTheHeadersAndSegmentsAreRead) {
  if (const std::string missing = missing_image(kArmImage); !missing.empty()) FAIL() << missing;
  constexpr uintmax_t kFileSize = uintmax_t{1} << 30;
  constexpr long kPeakAtMostKib = 512 << 10;
  const fs::path elf = path("sparse");
  fs::copy_file(default_image_path(), elf);
  fs::resize_file(elf, kFileSize);
  SimProcess sim({"--image", elf.string(), "--speed", "max", "--http-port", "0"});
  ASSERT_TRUE(sim.started()) << sim.error();
  ASSERT_NE(sim.wait_for_http_port(), 0) << sim.err();  // the image is loaded, the run under way
  const long peak = peak_resident_kib(sim.pid());
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait_exit(), 0) << sim.err();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakAtMostKib) << "netlamp-sim held " << peak << " KiB at its peak for an image file of 1 GiB";
}

}  // namespace
}  // namespace sim::e2e
