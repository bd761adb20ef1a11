/*
 * Checks how the profile folder and the user's language are derived from the environment on POSIX.
 * Each test sets variables through ScopedEnv, which records the earlier value and puts it back, or
 * unsets the name, when its scope ends. Scopes close in reverse order, so every variable returns
 * to what it was before the test, and no case leaks into the next.
 */
#include "browser/profile_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quilmar::browser {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into old_ before setenv or unsetenv runs, because the C library may
  // overwrite or free the string getenv returned once the variable changes.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProfileFolder, FollowsTheXdgDataHome) {
  ScopedEnv home("HOME", "/home/ada");
  {
    // The trailing slash is kept as it is: join_path adds no second one, giving
    // "/data/ada/xyz.quilmar.client".
    ScopedEnv data("XDG_DATA_HOME", "/data/ada/");
    EXPECT_EQ(*profile_folder("xyz.quilmar.client"), "/data/ada/xyz.quilmar.client");
  }
  {
    // Relative values are invalid by the XDG rules and ignored.
    ScopedEnv data("XDG_DATA_HOME", "relative");
    EXPECT_EQ(*profile_folder("xyz.quilmar.client"), "/home/ada/.local/share/xyz.quilmar.client");
  }
  // With XDG_DATA_HOME unset and HOME unset, local_data_folder finds no absolute folder, and
  // profile_folder passes that error on.
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_FALSE(profile_folder("xyz.quilmar.client").ok());
}

TEST(ProfileFolder, OneAnswerForEveryCaller) {
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  struct Case {
    const char* name;
    const char* variable;
    std::optional<std::string> named;
    std::string expected;
  } cases[] = {
      {"the usual folder", nullptr, std::nullopt, "/home/ada/.local/share/xyz.quilmar.client"},
      {"a folder the program names", nullptr, "/tmp/runner", "/tmp/runner"},
      {"the variable replaces the named folder", "/tmp/theirs", "/tmp/runner", "/tmp/theirs"},
      {"the variable replaces the usual folder", "/tmp/theirs", std::nullopt, "/tmp/theirs"},
      {"an empty variable counts as unset", "", std::nullopt,
       "/home/ada/.local/share/xyz.quilmar.client"},
  };
  for (const Case& c : cases) {
    // The variable's scope ends with each loop pass, so every case starts from the value this test
    // set before the loop.
    ScopedEnv variable("WEBVIEW2_USER_DATA_FOLDER", c.variable);
    auto folder = resolve_profile_folder("xyz.quilmar.client", c.named);
    ASSERT_TRUE(folder.ok()) << c.name;
    EXPECT_EQ(*folder, c.expected) << c.name;
  }
  ScopedEnv variable("WEBVIEW2_USER_DATA_FOLDER", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_FALSE(resolve_profile_folder("xyz.quilmar.client").ok());
  // join_path adds a slash only when the folder lacks one, so both spellings give the same path.
  EXPECT_EQ(browser_data_folder("/tmp/theirs"), "/tmp/theirs/EBWebView");
  EXPECT_EQ(browser_data_folder("/tmp/theirs/"), "/tmp/theirs/EBWebView");
}

TEST(ProfileFolder, LanguageFromTheLocale) {
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  // LC_ALL and LC_MESSAGES are cleared so LANG alone decides. "C.UTF-8" is cut at the dot to "C",
  // which maps to "en-US", and an empty LANG maps to "en-US" too.
  for (auto [lang, expected] : {std::pair{"de_DE.UTF-8@euro", "de-DE"},
                                {"C.UTF-8", "en-US"},
                                {"fr", "fr"},
                                {"", "en-US"}}) {
    ScopedEnv env("LANG", lang);
    EXPECT_EQ(user_language(), expected) << lang;
  }
}

}  // namespace
}  // namespace quilmar::browser
