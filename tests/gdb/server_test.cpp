// The GDB command layer against a target of plain memory: the memory map, flash programming,
// long writes, the system registers and the watchpoint kinds, as the packets and their replies.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/gdb/packet.h"
#include "sim/gdb/server.h"

namespace sim::gdb {
namespace {

class Memory : public Target {
 public:
  static constexpr uint32_t kFlash = 0x08000000, kRam = 0x20000000;

  uint32_t read_register(unsigned n) override { return regs.at(n); }
  void write_register(unsigned n, uint32_t value) override { regs.at(n) = value; }
  bool read_memory(uint32_t addr, std::span<uint8_t> out) override {
    uint8_t* p = at(addr, out.size());
    if (p != nullptr) std::copy(p, p + out.size(), out.begin());
    return p != nullptr;
  }
  bool write_memory(uint32_t addr, std::span<const uint8_t> bytes) override {
    uint8_t* p = at(addr, bytes.size());
    if (p != nullptr) std::copy(bytes.begin(), bytes.end(), p);
    return p != nullptr;
  }
  std::vector<Region> memory_map() override {
    return {{Region::Kind::kFlash, kFlash, static_cast<uint32_t>(flash.size()), 128},
            {Region::Kind::kRam, kRam, static_cast<uint32_t>(ram.size())}};
  }
  bool insert_breakpoint(uint32_t) override { return true; }
  bool remove_breakpoint(uint32_t) override { return true; }
  bool insert_watchpoint(uint32_t addr, uint32_t len, Watch kind) override {
    watches.push_back({addr, len, kind});
    return true;
  }
  bool remove_watchpoint(uint32_t, uint32_t, Watch) override { return true; }
  void reset() override { ++resets; }

  struct Point {
    uint32_t addr, len;
    Watch kind;
  };
  std::array<uint32_t, Target::kRegisters> regs{};
  std::vector<uint8_t> flash = std::vector<uint8_t>(1024, 0x00), ram = std::vector<uint8_t>(8192, 0);
  std::vector<Point> watches;
  int resets = 0;

 private:
  uint8_t* at(uint32_t addr, uint64_t n) {
    if (addr >= kFlash && addr - kFlash + n <= flash.size()) return flash.data() + (addr - kFlash);
    if (addr >= kRam && addr - kRam + n <= ram.size()) return ram.data() + (addr - kRam);
    return nullptr;
  }
};

// The server in no-ack mode: each packet's reply payload.
struct Session {
  Memory target;
  Server server{target};
  Session() { ask("QStartNoAckMode"); }
  std::string ask(const std::string& payload) {
    server.take_output();
    server.receive(frame(payload));
    std::string out = server.take_output();
    if (!out.empty() && out[0] == '+') out.erase(0, 1);
    const size_t hash = out.rfind('#');
    return out.size() >= 4 && out[0] == '$' && hash != std::string::npos ? out.substr(1, hash - 1) : out;
  }
};

TEST(GdbServer, MemoryMapNamesFlashWithItsPagesAndRam) {
  Session s;
  EXPECT_NE(s.ask("qSupported:multiprocess+;xmlRegisters=arm").find("qXfer:memory-map:read+"), std::string::npos);
  const std::string map = s.ask("qXfer:memory-map:read::0,fff");
  ASSERT_EQ(map[0], 'l') << map;
  EXPECT_NE(map.find("<memory type=\"flash\" start=\"0x08000000\" length=\"0x400\">"), std::string::npos) << map;
  EXPECT_NE(map.find("<property name=\"blocksize\">0x80</property>"), std::string::npos) << map;
  EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x20000000\" length=\"0x2000\"/>"), std::string::npos) << map;
  // In parts, as GDB reads it with a small packet.
  const std::string part = s.ask("qXfer:memory-map:read::0,10");
  EXPECT_EQ(part, "m" + map.substr(1, 16));
}

TEST(GdbServer, FlashPacketsEraseWholePagesAndWriteOnlyInsideFlash) {
  struct Case {
    const char* packet;
    const char* reply;
  };
  const Case cases[] = {
      {"vFlashErase:08000080,80", "OK"},        {"vFlashErase:08000040,80", "E01"},  // not on a page boundary
      {"vFlashErase:08000000,40", "E01"},                                            // part of a page
      {"vFlashErase:08000380,100", "E01"},                                           // past the end of flash
      {"vFlashErase:20000000,80", "E01"},                                            // RAM is not flash
      {"vFlashWrite:08000080:\x01\x02", "OK"},  {"vFlashWrite:20000000:\x01", "E01"},
      {"vFlashWrite:080003ff:\x01\x02", "E01"}, {"vFlashDone", "OK"},
  };
  Session s;
  for (const Case& c : cases) EXPECT_EQ(s.ask(c.packet), c.reply) << c.packet;
  EXPECT_EQ(s.target.flash[0x7F], 0x00) << "the page before the erased one is left";
  EXPECT_EQ(s.target.flash[0x80], 0x01);
  EXPECT_EQ(s.target.flash[0x81], 0x02);
  EXPECT_EQ(s.target.flash[0x82], 0xFF) << "erased";
  EXPECT_EQ(s.target.flash[0x100], 0x00);
}

// GDB's load writes as much as PacketSize (4096) allows: a binary write of 4000 bytes, and a hex
// one of 2000.
TEST(GdbServer, MemoryWritesTakeWhatTheAdvertisedPacketSizeHolds) {
  Session s;
  std::string data(4000, 'a');
  EXPECT_EQ(s.ask("X20000000,fa0:" + data), "OK");
  EXPECT_EQ(s.target.ram[3999], 'a');
  EXPECT_EQ(s.ask("M20000000,7d0:" + std::string(4000, '5')), "OK");
  EXPECT_EQ(s.target.ram[1999], 0x55);
  EXPECT_EQ(s.ask("X20000000,4:abc"), "E01") << "fewer bytes than the length says";
}

TEST(GdbServer, SystemRegistersAreInTheDescriptionAndInTheRegisterPackets) {
  const std::string& xml = Server::target_xml();
  const size_t system = xml.find("<feature name=\"org.gnu.gdb.arm.m-system\">");
  ASSERT_NE(system, std::string::npos) << xml;
  for (const char* reg : {"msp\" bitsize=\"32\" regnum=\"17\"", "psp\" bitsize=\"32\" regnum=\"18\"",
                          "primask\" bitsize=\"32\" regnum=\"19\"", "control\" bitsize=\"32\" regnum=\"20\""})
    EXPECT_NE(xml.find(reg, system), std::string::npos) << reg << " in\n" << xml;
  Session s;
  s.target.regs[19] = 1;
  EXPECT_EQ(s.ask("p13"), "01000000");
  EXPECT_EQ(s.ask("P14=02000000"), "OK");
  EXPECT_EQ(s.target.regs[20], 2u);
  EXPECT_EQ(s.ask("g").size(), size_t{Target::kRegisters} * 8);
  // A 'G' of the core registers alone, or of all; nothing in between.
  EXPECT_EQ(s.ask("G" + std::string(17 * 8, '0')), "OK");
  EXPECT_EQ(s.ask("G" + std::string(21 * 8, '0')), "OK");
  EXPECT_EQ(s.ask("G" + std::string(10 * 8, '0')), "E01");
}

TEST(GdbServer, WatchpointKindsReachTheTargetAndTheirStopsSayWhich) {
  Session s;
  EXPECT_EQ(s.ask("Z2,20000010,4"), "OK");
  EXPECT_EQ(s.ask("Z3,20000020,2"), "OK");
  EXPECT_EQ(s.ask("Z4,20000030,1"), "OK");
  ASSERT_EQ(s.target.watches.size(), 3u);
  EXPECT_EQ(s.target.watches[0].kind, Target::Watch::kWrite);
  EXPECT_EQ(s.target.watches[1].kind, Target::Watch::kRead);
  EXPECT_EQ(s.target.watches[2].kind, Target::Watch::kAccess);
  Stop stop{kSigTrap, Stop::Cause::kWatchpoint, 0x20000020, {}, Target::Watch::kRead};
  EXPECT_EQ(Server::stop_reply(stop), "T05rwatch:20000020;thread:1;");
  stop.watch = Target::Watch::kAccess;
  EXPECT_EQ(Server::stop_reply(stop), "T05awatch:20000020;thread:1;");
  stop.watch = Target::Watch::kWrite;
  EXPECT_EQ(Server::stop_reply(stop), "T05watch:20000020;thread:1;");
}

// Extended mode: run resets and answers with a stop; kill resets instead of ending the session.
TEST(GdbServer, ExtendedModeRunAndKillResetTheCore) {
  Session s;
  EXPECT_EQ(s.ask("!"), "OK");
  EXPECT_EQ(s.ask("vRun;"), "S05");
  EXPECT_EQ(s.ask("vKill;1"), "OK");
  EXPECT_EQ(s.target.resets, 2);
  EXPECT_FALSE(s.server.kill_requested());
  Session plain;
  EXPECT_EQ(plain.ask("vKill;1"), "OK");
  EXPECT_TRUE(plain.server.kill_requested());
}

}  // namespace
}  // namespace sim::gdb
