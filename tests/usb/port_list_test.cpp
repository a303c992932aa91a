/*
 * Tests where the serial port list comes from: a JSON array in an environment variable, and a
 * sysfs tree. The parser is run on its own over a table of accepted and refused values. The
 * FakeSysfs fixture then builds a small tree in a temporary directory, which is passed as the root
 * to the listing functions, so the machine's real ports play no part in those results. The last
 * test combines both sources and steps through the environment settings in order, each step
 * relying on what the previous one left set.
 */
#include "usb/port_list.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/record_json.hpp"

namespace quillmoor::usb {
namespace {
namespace fs = std::filesystem;

// On success expected holds the whole listing, with absent optional fields written as null;
// otherwise it is the bare reason, without the prefix that list_usb_devices puts before it.
struct SeamCase {
  const char* value;
  const char* expected;  // compact JSON of the listing, or the reason
};

// The refusals pin the limits: 65536 is one past the largest vid, -1 and 1.5 are no valid ids, and
// "USB" fails because port types are case-sensitive. Elements are counted from 0, so a fault in
// the second port reads "element 1". A null vid is accepted on a port that is not usb, but a
// serial number there is refused.
TEST(SerialPortsSeam, ParsesExactlyTheDocumentedShape) {
  const SeamCase cases[] = {
      {R"([{"portName":"/dev/pts/7","portType":"usb","vid":6790,"pid":29987,"serialNumber":"QM-1"}])",
       R"([{"portName":"/dev/pts/7","portType":"usb","vid":6790,"pid":29987,"serialNumber":"QM-1","manufacturer":null,"product":null}])"},
      {R"([{"portName":"/dev/pts/8","portType":"bluetooth-serial","vid":null},{"portName":"/dev/pts/9","portType":"unknown"}])",
       R"([{"portName":"/dev/pts/8","portType":"bluetooth-serial","vid":null,"pid":null,"serialNumber":null,"manufacturer":null,"product":null},{"portName":"/dev/pts/9","portType":"unknown","vid":null,"pid":null,"serialNumber":null,"manufacturer":null,"product":null}])"},
      {"[]", "[]"},
      {"{", "not JSON"},
      {R"({"portName":"/dev/pts/7"})", "not a JSON array"},
      {R"([7])", "element 0: not an object"},
      {R"([{"portName":"/dev/pts/7","portType":"usb","vid":1,"pid":2,"speed":9600}])",
       "element 0: unknown key `speed`"},
      {R"([{"portName":"","portType":"unknown"}])", "element 0: `portName` must be non-empty text"},
      {R"([{"portType":"unknown"}])", "element 0: `portName` must be non-empty text"},
      {R"([{"portName":"/dev/pts/7","portType":"USB","vid":1,"pid":2}])", "element 0: unknown `portType` \"USB\""},
      {R"([{"portName":"/dev/pts/7","portType":"usb","vid":1}])",
       "element 0: `vid` and `pid` are required for a usb port"},
      {R"([{"portName":"/dev/pts/7","portType":"usb","vid":65536,"pid":2}])",
       "element 0: `vid` must be an integer from 0 to 65535"},
      {R"([{"portName":"/dev/pts/7","portType":"usb","vid":1,"pid":-1}])",
       "element 0: `pid` must be an integer from 0 to 65535"},
      {R"([{"portName":"/dev/pts/7","portType":"usb","vid":1.5,"pid":2}])",
       "element 0: `vid` must be an integer from 0 to 65535"},
      {R"([{"portName":"/dev/pts/7","portType":"usb","vid":1,"pid":2,"product":3}])",
       "element 0: `product` must be text or null"},
      {R"([{"portName":"/dev/pts/7","portType":"unknown"},{"portName":"/dev/pts/8","portType":"pci-serial","serialNumber":"x"}])",
       "element 1: USB fields are allowed only for a usb port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = parse_serial_ports_seam(c.value);
    if (r) EXPECT_EQ(dump_json(to_ojson(*r)), c.expected);
    else
      EXPECT_EQ(r.error(), c.expected);
  }
}

// A small sysfs: a USB adapter behind a PCI host controller, a PCI card, an 8250 port with
// and without a UART, a Bluetooth link, a virtual console and a pseudo-terminal master.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so the path has to be a writable string, and root is
    // taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "qm-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    const fs::path pci = root / "devices/pci0000:00";
    const fs::path usb_dev = pci / "0000:00:14.0/usb1/1-2";
    const fs::path usb_if = usb_dev / "1-2:1.0";
    fs::create_directories(usb_if / "ttyUSB0");
    // The ids are hexadecimal text ending in a newline, as sysfs writes them: 1a86 must be listed
    // as 6790 and 7523 as 29987.
    put(usb_dev / "idVendor", "1a86\n");
    put(usb_dev / "idProduct", "7523\n");
    put(usb_dev / "product", "USB Serial\n");
    put(usb_dev / "serial", "\n");  // present but empty: no serial number
    put(usb_dev / "manufacturer", "");
    fs::create_directories(pci / "0000:00:14.0/usb1");  // the host controller has ids of its own
    put(pci / "0000:00:14.0/usb1/idVendor", "1d6b\n");
    put(pci / "0000:00:14.0/usb1/idProduct", "0002\n");
    fs::create_directories(pci / "0000:03:00.0");
    fs::create_directories(root / "bus/pci");
    // The target of this link, ending in pci, is what tells the card apart from the platform
    // device used for ttyS0.
    fs::create_directory_symlink(root / "bus/pci", pci / "0000:03:00.0/subsystem");
    fs::create_directories(root / "devices/platform/serial8250");

    add_tty("ttyUSB0", usb_if / "ttyUSB0");
    add_tty("ttyS4", pci / "0000:03:00.0", "4");
    // ttyS0 and ttyS1 share a device and differ only in type: 4 stands for a UART that is present
    // and is listed, 0 for none and is left out.
    add_tty("ttyS0", root / "devices/platform/serial8250", "4");
    add_tty("ttyS1", root / "devices/platform/serial8250", "0");
    // Neither rfcomm0 nor ptmx gets a device link, yet only rfcomm0 is expected in the listing, so
    // a missing link alone must not rule a port out.
    add_tty("rfcomm0", {});
    add_tty("tty1", root / "devices/platform/serial8250");
    add_tty("ptmx", {});
  }
  void TearDown() override { fs::remove_all(root); }

  static void put(const fs::path& p, std::string_view text) { std::ofstream(p) << text; }
  // Creates one entry under class/tty. An empty device or type leaves out that link or file
  // altogether, which is itself one of the cases under test.
  void add_tty(const std::string& name, const fs::path& device, std::string_view type = "") {
    fs::path dir = root / "class/tty" / name;
    fs::create_directories(dir);
    // The link is relative to the directory that holds it, so it resolves inside the temporary
    // tree.
    if (!device.empty()) fs::create_directory_symlink(fs::relative(device, dir), dir / "device");
    if (!type.empty()) put(dir / "type", type);
  }

  fs::path root;
};

// The result is ordered by port name, although SetUp adds ttyUSB0 first. The usb port must carry
// the adapter's own ids, not the 1d6b and 0002 of the host controller further up, and its blank
// serial and manufacturer files must become null.
TEST_F(FakeSysfs, ListsDevicesWithTheirKindAndUsbIds) {
  auto ports = list_sysfs_ports(root);
  EXPECT_EQ(
      dump_json(to_ojson(ports)),
      R"([{"portName":"/dev/rfcomm0","portType":"bluetooth-serial","vid":null,"pid":null,"serialNumber":null,"manufacturer":null,"product":null},)"
      R"({"portName":"/dev/ttyS0","portType":"unknown","vid":null,"pid":null,"serialNumber":null,"manufacturer":null,"product":null},)"
      R"({"portName":"/dev/ttyS4","portType":"pci-serial","vid":null,"pid":null,"serialNumber":null,"manufacturer":null,"product":null},)"
      R"({"portName":"/dev/ttyUSB0","portType":"usb","vid":6790,"pid":29987,"serialNumber":null,"manufacturer":null,"product":"USB Serial"}])");
}

// The tree alone gives four ports. The variable adds two, one of them named /dev/ttyS0, which
// replaces the system entry of that name: 4 - 1 + 2 = 5, with the added ones last in their given
// order.
TEST_F(FakeSysfs, AddedPortsComeLastAndShadowSystemPortsOfTheirName) {
  ::setenv("QUILLMOOR_SERIAL_PORTS",
           R"([{"portName":"/dev/pts/3","portType":"unknown"},{"portName":"/dev/ttyS0","portType":"pci-serial"}])", 1);
  auto ports = list_serial_ports(root);
  ASSERT_TRUE(ports.ok());
  std::vector<std::string> names;
  for (const auto& p : *ports) names.push_back(p.portName + " " + p.portType);
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/rfcomm0 bluetooth-serial", "/dev/ttyS4 pci-serial",
                                             "/dev/ttyUSB0 usb", "/dev/pts/3 unknown", "/dev/ttyS0 pci-serial"}));

  ::setenv("QUILLMOOR_SERIAL_PORTS_ONLY", "1", 1);
  // With the second variable set, the tree is ignored and just the two added ports remain.
  ports = list_serial_ports(root);
  ASSERT_TRUE(ports.ok());
  EXPECT_EQ(ports->size(), 2u);

  ::setenv("QUILLMOOR_SERIAL_PORTS", "[{}]", 1);
  // A malformed value fails the whole listing instead of being skipped, and the error names the
  // variable.
  EXPECT_EQ(list_usb_devices().error(),
            "枚举 USB 串口失败: QUILLMOOR_SERIAL_PORTS: element 0: `portName` must be non-empty text");
  ::unsetenv("QUILLMOOR_SERIAL_PORTS");
  ::unsetenv("QUILLMOOR_SERIAL_PORTS_ONLY");
  // With both variables gone, the four ports of the tree are back, so the settings are read afresh
  // on each call.
  ports = list_serial_ports(root);
  ASSERT_TRUE(ports.ok());
  EXPECT_EQ(ports->size(), 4u);
}

}  // namespace
}  // namespace quillmoor::usb
