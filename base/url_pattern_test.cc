#include "base/url_pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quilmar::base {
namespace {

using Json = nlohmann::json;

[[maybe_unused]] UrlPattern make(std::string_view input, std::optional<std::string_view> base = {},
                                 UrlPatternOptions options = {}) {
  auto pattern = UrlPattern::create(input, base, options);
  EXPECT_TRUE(pattern.ok()) << input << ": " << (pattern.ok() ? "" : pattern.error().message());
  if (!pattern.ok()) return UrlPattern::create("*:*").value();
  return std::move(pattern).value();
}

// ---------------------------------------------------------------------------
// web-platform-tests' conformance data.

// nlohmann-json refuses lone surrogate escapes, which the data uses on
// purpose; JavaScript turns them into U+FFFD on the way into the API.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](std::size_t at, unsigned& value) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    value = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const char c = text[k];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = (c | 0x20) - 'a' + 10;
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    return true;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned value = 0;
    if (text[i] == '\\' && hex4(i, value)) {
      unsigned low = 0;
      if (value >= 0xD800 && value <= 0xDBFF && hex4(i + 6, low) && low >= 0xDC00 &&
          low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else if (value >= 0xD800 && value <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
      } else {
        out.append(text, i, 6);
        i += 6;
      }
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out.append(text, i, 2);
      i += 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

UrlPatternInit init_from(const Json& object) {
  UrlPatternInit init;
  std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                          &init.hostname, &init.port,     &init.pathname,
                                          &init.search,   &init.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    if (object.contains(kComponents[i])) *fields[i] = object[kComponents[i]].get<std::string>();
  }
  if (object.contains("baseURL")) init.base_url = object["baseURL"].get<std::string>();
  return init;
}

const std::string& getter(const UrlPattern& pattern, std::size_t i) {
  switch (i) {
    case 0:
      return pattern.protocol();
    case 1:
      return pattern.username();
    case 2:
      return pattern.password();
    case 3:
      return pattern.hostname();
    case 4:
      return pattern.port();
    case 5:
      return pattern.pathname();
    case 6:
      return pattern.search();
    default:
      return pattern.hash();
  }
}

const UrlPatternComponentResult& component_result(const UrlPatternResult& result, std::size_t i) {
  const UrlPatternComponentResult* all[] = {&result.protocol, &result.username, &result.password,
                                            &result.hostname, &result.port,     &result.pathname,
                                            &result.search,   &result.hash};
  return *all[i];
}

bool contains(const Json& list, const std::string& value) {
  if (!list.is_array()) return false;
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

// The pattern string the conformance harness expects when the data gives
// none (urlpattern.any.js's defaults).
std::string default_expected(const Json& entry, std::size_t i) {
  const std::string component = kComponents[i];
  const Json& pattern = entry["pattern"];
  if (contains(entry.value("exactly_empty_components", Json()), component)) return "";
  if (!pattern.empty() && pattern[0].is_object()) {
    if (pattern[0].contains(component)) return pattern[0][component].get<std::string>();
    static const std::map<std::string, std::vector<std::string>> kEarlier{
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
    for (const auto& earlier : kEarlier.at(component)) {
      if (pattern[0].contains(earlier)) return "*";
    }
  }
  std::optional<std::string> base_text;
  if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL")) {
    base_text = pattern[0]["baseURL"].get<std::string>();
  } else if (pattern.size() > 1 && pattern[1].is_string()) {
    base_text = pattern[1].get<std::string>();
  }
  if (base_text && component != "username" && component != "password") {
    auto base = parse_url(*base_text);
    if (base.ok()) {
      switch (i) {
        case 0:
          return base->scheme;
        case 3:
          return base->hostname();
        case 4:
          return base->port_text();
        case 5:
          return base->pathname();
        case 6:
          return base->query.value_or("");
        case 7:
          return base->fragment.value_or("");
        default:
          break;
      }
    }
  }
  return "*";
}

std::string describe(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "undefined";
}

// Runs one entry; returns "" on success or the failure's class.
std::string run_entry(const Json& entry, std::string& detail) {
  const Json& args = entry["pattern"];
  // Argument handling as WebIDL overload resolution does it.
  std::optional<std::string> base;
  UrlPatternOptions options;
  bool type_error = false;
  if (args.size() >= 2) {
    const Json& second = args[1];
    if (args.size() == 3) {
      base = second.is_string() ? second.get<std::string>() : std::string("[object Object]");
      if (args[2].is_object()) {
        options.ignore_case = args[2].value("ignoreCase", false);
      } else {
        type_error = true;  // options that are not a dictionary
      }
    } else if (second.is_string()) {
      base = second.get<std::string>();
    } else {
      options.ignore_case = second.value("ignoreCase", false);
    }
  }
  // No argument at all is JavaScript's default, an empty dictionary.
  const Json first = args.empty() ? Json::object() : args[0];
  Result<UrlPattern> created = Error("unset");
  if (first.is_string()) {
    created = UrlPattern::create(first.get<std::string>(), base, options);
  } else if (base) {
    type_error = true;  // a dictionary together with a base URL
  } else {
    created = UrlPattern::create(init_from(first), options);
  }
  const bool expect_error = entry.value("expected_obj", Json()) == "error";
  if (type_error || !created.ok()) {
    if (expect_error) return "";
    detail = type_error ? "type error" : created.error().message();
    return "constructor fails";
  }
  if (expect_error) return "constructor accepts";
  const UrlPattern& pattern = *created;
  const Json expected_obj = entry.value("expected_obj", Json::object());
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string expected = expected_obj.contains(kComponents[i])
                                     ? expected_obj[kComponents[i]].get<std::string>()
                                     : default_expected(entry, i);
    if (getter(pattern, i) != expected) {
      detail = std::string(kComponents[i]) + " is \"" + getter(pattern, i) + "\", expected \"" +
               expected + "\"";
      return "pattern string";
    }
  }
  if (!entry.contains("inputs")) return "";
  // No input at all is JavaScript's default, an empty dictionary.
  const Json inputs = entry["inputs"].empty() ? Json::array({Json::object()}) : entry["inputs"];
  const Json expected_match = entry.value("expected_match", Json());
  if (inputs[0].is_object() && inputs.size() > 1) {
    // JavaScript throws for a dictionary with a base URL.
    if (expected_match == "error") return "";
    return "match throws";
  }
  if (expected_match == "error") return "match does not throw";
  std::optional<UrlPatternResult> result;
  bool tested = false;
  if (inputs[0].is_string()) {
    std::optional<std::string> input_base;
    if (inputs.size() > 1) input_base = inputs[1].get<std::string>();
    result = pattern.exec(inputs[0].get<std::string>(), input_base);
    tested = pattern.test(inputs[0].get<std::string>(), input_base);
  } else {
    result = pattern.exec(init_from(inputs[0]));
    tested = pattern.test(init_from(inputs[0]));
  }
  if (tested != result.has_value()) return "test disagrees with exec";
  if (expected_match.is_null()) {
    if (!result) return "";
    detail = "matched";
    return "match result";
  }
  if (!result) {
    detail = "no match";
    return "match result";
  }
  const Json expected_inputs = expected_match.value("inputs", inputs);
  if (expected_inputs.size() != result->inputs.size()) return "result inputs";
  for (std::size_t k = 0; k < expected_inputs.size(); ++k) {
    const UrlPatternInput& got = result->inputs[k];
    if (expected_inputs[k].is_string()) {
      if (!std::holds_alternative<std::string>(got) ||
          std::get<std::string>(got) != expected_inputs[k].get<std::string>()) {
        return "result inputs";
      }
    } else if (!std::holds_alternative<UrlPatternInit>(got) ||
               std::get<UrlPatternInit>(got) != init_from(expected_inputs[k])) {
      return "result inputs";
    }
  }
  const Json empty_list = entry.value("exactly_empty_components", Json::array());
  for (std::size_t i = 0; i < 8; ++i) {
    Json expected = expected_match.value(kComponents[i], Json());
    if (expected.is_null()) {
      expected = {{"input", ""}, {"groups", Json::object()}};
      if (!contains(empty_list, kComponents[i])) expected["groups"]["0"] = "";
    }
    const UrlPatternComponentResult& got = component_result(*result, i);
    std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(),
                                                                 got.groups.end());
    std::map<std::string, std::optional<std::string>> want_groups;
    for (const auto& [name, value] : expected["groups"].items()) {
      want_groups[name] = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
    }
    if (got.input != expected["input"].get<std::string>() || got_groups != want_groups ||
        got_groups.size() != got.groups.size()) {
      detail = std::string(kComponents[i]) + " input \"" + got.input + "\" groups";
      for (const auto& [name, value] : got.groups) detail += " " + name + "=" + describe(value);
      return "match result";
    }
  }
  return "";
}

// Entries that fail for a known reason, by index in the data file.
const std::map<int, std::string> kKnownFailures = {};

TEST(UrlPatternConformance, WebPlatformTests) {
  const std::string path = std::string(QUILMAR_SHARED_TESTDATA) + "/wpt/urlpatterntestdata.json";
  std::ifstream file(path, std::ios::binary);
  if (!file) GTEST_SKIP() << "conformance data not found at " << path;
  std::stringstream buffer;
  buffer << file.rdbuf();
  const Json data = Json::parse(replace_lone_surrogates(buffer.str()));
  int passed = 0;
  int total = 0;
  std::map<std::string, int> classes;
  for (std::size_t index = 0; index < data.size(); ++index) {
    const Json& entry = data[index];
    ++total;
    std::string detail;
    const std::string failure = run_entry(entry, detail);
    const auto known = kKnownFailures.find(static_cast<int>(index));
    if (failure.empty()) {
      ++passed;
      EXPECT_TRUE(known == kKnownFailures.end())
          << "entry " << index << " now passes; drop it from kKnownFailures";
      continue;
    }
    ++classes[failure];
    EXPECT_TRUE(known != kKnownFailures.end()) << "entry " << index << ": " << failure << " ("
                                               << detail << ")\n  " << entry.dump().substr(0, 400);
  }
  std::printf("URL pattern conformance: %d of %d entries pass (%.1f %%)\n", passed, total,
              100.0 * passed / total);
  for (const auto& [name, count] : classes) std::printf("  failing, %s: %d\n", name.c_str(), count);
  EXPECT_GE(passed * 100, total * 95);
}

}  // namespace
}  // namespace quilmar::base
