// The firmware's ELF file as the ARM back end loads it: bytes by physical address, and its symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class ElfImage {
 public:
  // One PT_LOAD program header's file bytes, placed at its physical (load) address: .data's
  // initial image therefore lands in flash at _sidata, where the reset handler copies it from.
  // Segments without file bytes (.bss, the heap and stack reserve) are listed too, with their
  // run-time extent (vaddr, mem_size); mem_size is never smaller than bytes.size().
  struct Segment {
    uint32_t paddr;
    uint32_t vaddr;
    uint32_t mem_size;
    std::vector<uint8_t> bytes;
  };
  struct Symbol {
    uint32_t addr;  // Thumb bit cleared for functions
    uint32_t size;
    std::string name;
    bool is_function;
    bool weak;
  };

  // Reads a 32-bit little-endian ARM executable: its headers, its segments' bytes and its
  // symbols, never more of the file. Throws std::runtime_error naming the file and what to do
  // when it is missing, not a regular file, not such an image, or malformed (segments that
  // overlap, a header with the wrong entry size).
  explicit ElfImage(const std::string& path);

  const std::string& path() const { return path_; }
  uint32_t entry() const { return entry_; }
  const std::vector<Segment>& segments() const { return segments_; }

  // Value of a symbol of any kind (linker-script symbols such as _estack included).
  std::optional<uint32_t> symbol(std::string_view name) const;
  // The function whose extent holds addr, or nullptr.
  const Symbol* function_at(uint32_t addr) const;
  // The function's name, or "" when no function holds addr.
  std::string function_name(uint32_t addr) const;
  // Start and end (exclusive) of a function, or nullopt.
  std::optional<std::pair<uint32_t, uint32_t>> function_range(std::string_view name) const;

  // A symbol's name as the source spells it: without the suffixes the compiler gives the copies
  // it makes of a function (".constprop.0", ".isra.0", ".part.0", ".lto_priv.0", ".cold"). The
  // image keeps its names by this, so reports and look-ups say "sendHTTPResponse", not
  // "sendHTTPResponse.constprop.0".
  static std::string plain_name(std::string_view name);

 private:
  // No segment of an image for a 64 KB flash and 8 KB RAM holds more: a larger one is refused
  // before its bytes are read.
  static constexpr uint64_t kMaxSegmentBytes = 1u << 20;
  // Nor does any symbol table, or the names of its symbols, of a firmware take more.
  static constexpr uint64_t kMaxTableBytes = 16u << 20;

  void read(int fd, uint64_t file_size);
  void read_bytes(int fd, uint64_t offset, uint8_t* to, size_t size, const std::string& which) const;
  void check_overlaps(const std::vector<size_t>& indices) const;

  std::string path_;
  uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;    // everything with a name
  std::vector<Symbol> functions_;  // sized functions, by address
};

}  // namespace sim
