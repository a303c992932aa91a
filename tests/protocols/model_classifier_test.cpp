/*
 * Checks how a device's identity texts decide whether it is controlled with JSON, and how a text
 * is searched for whole words. The first test runs a table of identities through
 * uses_json_control, the second calls text_has_token directly with edge cases of cutting and
 * letter case. Neither shares any state, so rows and tests can be added in any order.
 */
#include "protocols/model_classifier.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quillmoor::protocols {
namespace {

TEST(UsesJsonControl, OrderedTests) {
  struct Row {
    ModelIdentity id;
    bool json;
  };
  // The name "x" matches nothing by itself, so in those rows the one other member given decides.
  // Matches are set beside near misses: protocol "6" passes with blanks around it but "60" does
  // not, and model "TS_METER" passes but "ts_meter2" does not. Members left out stay empty, which
  // is different from the empty protocol text that is also tried.
  const Row rows[] = {
      {{.name = "QM_PH_H_A1B2C3D4E5F6"}, true},
      {{.name = "QM_ST_H_A1B2C3D4E5F6"}, false},
      {{.name = "  QM_BP_H \t"}, true},
      {{.name = "qm_bp_"}, false},
      {{.name = "PHMeter_USB"}, true},
      {{.name = "phmeter_usb2"}, false},
      {{.name = "x", .protocol = "6"}, true},
      {{.name = "x", .protocol = " 6 "}, true},
      {{.name = "x", .protocol = "60"}, false},
      {{.name = "x", .protocol = "ph-sensor"}, true},
      {{.name = "x", .protocol = "phsensor"}, false},
      {{.name = "x", .protocol = ""}, false},
      {{.name = "x", .model = "QM_TS_01"}, true},
      {{.name = "x", .model = "TS_METER"}, true},
      {{.name = "x", .model = "ts_meter2"}, false},
      {{.name = "x", .model = "sensor.Temp"}, true},
      {{.name = "x", .model = "temperature_c"}, true},
      {{.name = "x", .model = "BP/2000"}, true},
      {{.name = "x", .sensor_driver = "WF100DPZ"}, true},
      {{.name = "x", .sensor_driver = "wf100"}, false},
      {{.name = "x", .sensor_driver = "ts_meter"}, true},
      {{.name = "x", .sensor_driver = "generic pressure"}, true},
      {{.name = "x", .kind = "temperature_c"}, true},
      {{.name = "x", .kind = "Temp"}, true},
      {{.name = "x", .kind = "force"}, false},
      {{.name = "x", .kind = "ph meter"}, false},
      {{.name = "x", .project = "Blood_Pressure_Meter"}, true},
      {{.name = "x", .project = "ts_meter"}, true},
      {{.name = "x", .project = "lab-ph"}, true},
      {{.name = "x", .project = "meter"}, false},
      {{.name = "xyz-module"}, false},
      {{.name = "xyz-module", .device = "qm_ts_h01"}, true},
      {{.name = "xyz-module", .device = " QM_PH_H"}, true},
      {{.name = "xyz-module", .device = "qm_ts"}, false},
      {{.name = "xyz-module", .device = "bp"}, false},  // the device takes no word test
      {{.name = "xyz-module",
        .protocol = "5",
        .model = "m1",
        .sensor_driver = "d",
        .kind = "force",
        .project = "p",
        .device = "dev"},
       false},
  };
  for (const Row& row : rows) {
    // Prints each member of the identity, with "-" for an absent one, so that a failure points to
    // its row.
    SCOPED_TRACE(std::string(row.id.name) + " / " + std::string(row.id.protocol.value_or("-")) + " / " +
                 std::string(row.id.model.value_or("-")) + " / " + std::string(row.id.sensor_driver.value_or("-")) +
                 " / " + std::string(row.id.kind.value_or("-")) + " / " + std::string(row.id.project.value_or("-")) +
                 " / " + std::string(row.id.device.value_or("-")));
    EXPECT_EQ(uses_json_control(row.id), row.json);
  }
}

TEST(TextHasToken, CutsAtEveryNonAlphanumeric) {
  constexpr std::array<std::string_view, 2> words = {"ph", "bp"};
  // Cuts into a, PH and b; letter case is ignored when PH is compared with ph.
  EXPECT_TRUE(text_has_token("a_PH.b", words));
  EXPECT_TRUE(text_has_token("--bp--", words));
  // Without a separator this is one word, and a listed word must match it whole.
  EXPECT_FALSE(text_has_token("phbp", words));
  EXPECT_FALSE(text_has_token("", words));
  EXPECT_FALSE(text_has_token(std::nullopt, words));
  // The two bytes of the accented letter act as separators here, leaving p and h, while in the
  // next line they leave ph intact.
  EXPECT_FALSE(text_has_token("p\xC3\xA9h", words));  // non-ASCII bytes cut as well
  EXPECT_TRUE(text_has_token("\xC3\xA9ph", words));
}

}  // namespace
}  // namespace quillmoor::protocols
