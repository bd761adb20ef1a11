// The order in which the helper brings the runtime, with stand-in steps,
// and the rule for who may have signed what it runs.
#include "packaging/windows/runtime_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilmar::packaging::windows {
namespace {

using ::testing::ElementsAreArray;

// Records each step; each answers as its row says.
class StandInSteps final : public RuntimeSetupSteps {
 public:
  // Answers are used one per call, in order; once they run out the answer is false, e.g. {false,
  // true} gives false, true, then false.
  std::vector<bool> present;  // answers of runtime_present, in turn
  bool download_ok = true;
  bool verify_ok = true;
  bool run_ok = true;
  std::vector<std::string> calls;

  bool runtime_present() override {
    calls.push_back("present?");
    // The bound check comes first, so indexing past the end never happens.
    const bool answer = asked_ < present.size() && present[asked_];
    ++asked_;
    return answer;
  }
  base::Status download(std::string_view link) override {
    calls.push_back("download " + std::string(link));
    return download_ok ? base::Status() : base::Error("no network");
  }
  base::Status verify() override {
    calls.push_back("verify");
    return verify_ok ? base::Status() : base::Error("unsigned");
  }
  base::Status run() override {
    calls.push_back("run");
    return run_ok ? base::Status() : base::Error("status 5");
  }
  void note(std::string_view) override {}

 private:
  std::size_t asked_ = 0;
};

// Rows fix the order: download stops on failure, verify stops on failure, run is never reached
// unverified, and after run the second presence check alone decides the outcome, even when run
// fails.
TEST(RuntimeSetupTest, NothingRunsUnverifiedAndTheSearchHasTheLastWord) {
  struct Row {
    const char* name;
    std::vector<bool> present;
    bool download_ok, verify_ok, run_ok;
    std::vector<std::string> calls;
    RuntimeOutcome outcome;
  };
  // Must equal what download records, "download " plus the link passed to ensure_runtime below.
  const std::string fetch = "download https://example.invalid/setup.exe";
  const std::vector<Row> rows = {
      {"present already", {true}, true, true, true, {"present?"}, RuntimeOutcome::kPresent},
      {"download fails",
       {false},
       false,
       true,
       true,
       {"present?", fetch},
       RuntimeOutcome::kNotInstalled},
      {"not Microsoft's",
       {false},
       true,
       false,
       true,
       {"present?", fetch, "verify"},
       RuntimeOutcome::kNotInstalled},
      {"installed",
       {false, true},
       true,
       true,
       true,
       {"present?", fetch, "verify", "run", "present?"},
       RuntimeOutcome::kInstalled},
      {"ran but nothing came",
       {false, false},
       true,
       true,
       true,
       {"present?", fetch, "verify", "run", "present?"},
       RuntimeOutcome::kNotInstalled},
      {"failed yet installed",
       {false, true},
       true,
       true,
       false,
       {"present?", fetch, "verify", "run", "present?"},
       RuntimeOutcome::kInstalled},
  };
  // A fresh object each row, so calls and the answer counter start empty.
  for (const Row& row : rows) {
    StandInSteps steps;
    steps.present = row.present;
    steps.download_ok = row.download_ok;
    steps.verify_ok = row.verify_ok;
    steps.run_ok = row.run_ok;
    EXPECT_EQ(ensure_runtime(steps, "https://example.invalid/setup.exe"), row.outcome) << row.name;
    // ElementsAreArray checks count and order, so one extra or reordered step fails the row.
    EXPECT_THAT(steps.calls, ElementsAreArray(row.calls)) << row.name;
  }
}

// Only the row with all three names set to kMicrosoftCorporation and the flag true may pass;
// changing any single field must be rejected.
TEST(RuntimeSetupTest, OnlyMicrosoftItselfSigns) {
  const std::string ms(kMicrosoftCorporation);
  struct Row {
    const char* name;
    SignerNames signer;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"Microsoft's code signing", {ms, ms, ms, true}, true},
      {"a name copied under another root", {ms, ms, ms, false}, false},
      {"a hardware partner under Microsoft's root",
       {"Microsoft Windows Hardware Compatibility Publisher", ms, ms, true},
       false},
      {"another company", {"Contoso Ltd", "Contoso Ltd", ms, true}, false},
      {"issued by someone else", {ms, ms, "Contoso CA", true}, false},
      {"no names", {"", "", "", true}, false},
  };
  for (const Row& row : rows) {
    // Only ok() is compared; the error text is not checked.
    EXPECT_EQ(judge_signer(row.signer).ok(), row.accepted) << row.name;
  }
}

}  // namespace
}  // namespace quilmar::packaging::windows
