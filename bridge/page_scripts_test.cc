/*
 * Checks placeholder filling and the order and contents of one web view's initialization list,
 * using the fixed key and settings that each test declares.
 */
#include "bridge/page_scripts.h"

#include <gtest/gtest.h>

#include "bridge/script_sources.h"

namespace quilmar::bridge {
namespace {

// Traced: the value a'"b becomes its JSON string at both occurrences, the piece goes in verbatim
// with its own __FILL_v__ kept, 7 becomes 7, and the unknown __FILL_other__ and the unterminated
// __FILL_ are left as they are.
TEST(FillTemplateTest, ValuesAsJsonPiecesAsTheyAreEveryOccurrence) {
  const Fill fills[] = {Fill::value("v", "a'\"b"), Fill::piece("p", "x = __FILL_v__;"),
                        Fill::value("n", 7)};
  EXPECT_EQ(
      fill_template("__FILL_v__ + __FILL_v__; __FILL_p__ __FILL_n__ __FILL_other__ __FILL_", fills),
      // The piece's own placeholder stays: inserted text is not searched again.
      R"("a'\"b" + "a'\"b"; x = __FILL_v__; 7 __FILL_other__ __FILL_)");
}

TEST(InitializationScriptsTest, OrderAndFilling) {
  const InvokeKey key = InvokeKey::from_bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 0x86,
                                               0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B});
  const std::string invoke = invoke_script(key);
  const std::vector<std::string> families = family_scripts();
  const std::vector<std::string> framework = {"framework();", ""};
  const std::vector<std::string> own = {"own();"};
  // Neither secure schemes nor prototype freezing is set, so the core script must choose http and
  // leave out the freeze.
  const auto list =
      initialization_scripts(invoke, families, {"main", "main", false, false}, framework, own);

  // Expected count: four fixed scripts, three family scripts, one framework script and one own
  // script, with the empty framework entry dropped.
  ASSERT_EQ(list.size(), 9u) << "the empty framework script is left out";
  EXPECT_EQ(list[0].text, script_sources::bootstrap);
  EXPECT_EQ(list[1].text, invoke);
  EXPECT_NE(list[2].text.find(R"(labelled("main"))"), std::string::npos);
  EXPECT_NE(list[3].text.find(R"(const protocolScheme = "http";)"), std::string::npos);
  EXPECT_EQ(list[3].text.find("Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_TRUE(list[4].text.starts_with("(function () { const path = {};"));
  EXPECT_TRUE(list[5].text.ends_with(" })();"));
  EXPECT_NE(list[6].text.find("data-shell-drag-region"), std::string::npos);
  EXPECT_EQ(list[7].text, "framework();");
  EXPECT_EQ(list[8].text, "own();");
  // Every item keeps the main-frame mark, and no placeholder is left unfilled.
  for (const auto& script : list) {
    EXPECT_TRUE(script.main_frame_only);
    EXPECT_EQ(script.text.find("__FILL_"), std::string::npos) << script.text.substr(0, 80);
  }
  EXPECT_NE(invoke.find(R"(const invokeKey = "HelloWorldHelloWorld";)"), std::string::npos);
  EXPECT_NE(invoke.find("const osName = \"" + std::string(page_os_name()) + "\";"),
            std::string::npos);

  // The window and web view labels differ so that both are seen filled, and setting both flags
  // switches the scheme to https and adds the freeze.
  const auto secure = initialization_scripts(invoke, families, {"w", "v", true, true});
  EXPECT_NE(secure[2].text.find(R"(labelled("w"))"), std::string::npos);
  EXPECT_NE(secure[2].text.find(R"(labelled("v"))"), std::string::npos);
  EXPECT_NE(secure[3].text.find(R"(const protocolScheme = "https";)"), std::string::npos);
  EXPECT_NE(secure[3].text.find("Object.freeze(Object.prototype)"), std::string::npos);
}

}  // namespace
}  // namespace quilmar::bridge
