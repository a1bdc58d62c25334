// The machine Tagsmith runs in, without a window: the dialog's handlers on the application
// context with their boxes handed to the window's thread, the bench's re-plug showing the new
// identity, the bench state kept between runs, and a boot that fails.
#include "tagsmith/machine_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tagsmith/bench.h"
#include "tagsmith/command_line.h"
#include "tagsmith/sample_r_dlg.h"
#include "win32/windows.h"

namespace vx::tagsmith {
namespace {

// The window's thread of these tests: the test's own, draining what the machine queues for it.
class WindowThread {
 public:
  void Push(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs queued work until `done` holds; false after a minute of waiting (a hang).
  bool RunUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_until(lock, give_up, [this] { return !queue_.empty(); })) return false;
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

class TagsmithHost : public ::testing::Test {
 protected:
  std::unique_ptr<MachineHost> Start(const std::vector<const char*>& args) {
    HostOptions options;
    std::string message;
    std::vector<const char*> argv = {"tagsmith"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_FALSE(
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, message).has_value())
        << message;
    return std::make_unique<MachineHost>(
        std::move(options), [this](std::function<void()> fn) { window_.Push(std::move(fn)); },
        [this](const win32::MessageBoxRecord& box) {
          presented_.push_back(box);
          return IDOK;
        },
        [this](const std::string& report) { failure_ = report; });
  }

  // Runs a handler on the application context and waits for its end on the window's thread.
  void Handle(MachineHost& host, void (CSample_RDlg::*handler)()) {
    bool done = false;
    host.RunOnApplication([this, handler] { (dlg_.*handler)(); }, [&done] { done = true; });
    ASSERT_TRUE(window_.RunUntil([&done] { return done; }));
  }

  std::vector<BenchRow> Rows(MachineHost& host) {
    std::vector<BenchRow> rows;
    bool done = false;
    host.RunOnBench([&rows](Bench& bench) { rows = bench.Rows(); }, [&done] { done = true; });
    EXPECT_TRUE(window_.RunUntil([&done] { return done; }));
    return rows;
  }

  // Asks for the bench's rows until `wanted` holds for the first adapter's; false after a minute.
  bool WaitForFirstRow(MachineHost& host, const std::function<bool(const BenchRow&)>& wanted) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      std::vector<BenchRow> rows = Rows(host);
      if (!rows.empty() && wanted(rows[0])) return true;
    }
    return false;
  }

  WindowThread window_;
  std::vector<win32::MessageBoxRecord> presented_;
  std::string failure_;
  CSample_RDlg dlg_;
};

TEST_F(TagsmithHost, RunsTheDialogOnTheMachineAndTheReplugShowsTheNewIdentity) {
  auto host = Start({});
  ASSERT_TRUE(host->WaitReady()) << host->error();
  std::vector<BenchRow> rows = Rows(*host);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].profile, "QR");
  EXPECT_TRUE(rows[0].plugged);
  EXPECT_EQ(rows[0].PortText(), "COM3");
  EXPECT_EQ(rows[0].IdentityText(), "5E2A:4810 \"USB-Serial Controller D\" \"VX000001\"");

  Handle(*host, &CSample_RDlg::OnInitDialog);
  EXPECT_EQ(dlg_.port_list().entries, std::vector<std::string>{"COM3"});
  EXPECT_EQ(dlg_.port_text(), "COM3");
  Handle(*host, &CSample_RDlg::OnWriteClicked);
  ASSERT_EQ(presented_.size(), 1u);
  EXPECT_EQ(presented_[0].text, "VX4810_Write_EEPROM OK\n Please Replug device");
  EXPECT_EQ(presented_[0].caption, "OK");
  EXPECT_EQ(presented_[0].type, static_cast<UINT>(MB_OK));
  // The host sees the old identity until the adapter is plugged again.
  EXPECT_EQ(Rows(*host)[0].view.vendor_id, 0x5E2A);

  bool replugged = false;
  host->RunOnBench([](Bench& bench) { bench.Replug(0); }, [&replugged] { replugged = true; });
  ASSERT_TRUE(window_.RunUntil([&replugged] { return replugged; }));
  // A new identity is a new device to the host: the port arbiter gives it the next number.
  EXPECT_TRUE(WaitForFirstRow(*host, [](const BenchRow& row) {
    return row.view.product_identity && row.PortText() == "COM4";
  }));
  EXPECT_EQ(Rows(*host)[0].IdentityText().substr(0, 9), "3A71:0C17");
  EXPECT_EQ(failure_, "");
}

TEST_F(TagsmithHost, TheBenchStateKeepsTheWrittenIdentityForTheNextRun) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tagsmith-state-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::string state = dir.string();
  {
    auto host = Start({"--state", state.c_str()});
    ASSERT_TRUE(host->WaitReady()) << host->error();
    Handle(*host, &CSample_RDlg::OnInitDialog);
    Handle(*host, &CSample_RDlg::OnWriteClicked);
    ASSERT_EQ(presented_.size(), 1u);
    EXPECT_EQ(presented_[0].caption, "OK");
  }
  auto host = Start({"--state", state.c_str()});
  ASSERT_TRUE(host->WaitReady()) << host->error();
  std::vector<BenchRow> rows = Rows(*host);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].view.product_identity);
  EXPECT_EQ(rows[0].PortText(), "COM4");  // the number the stored registry gave it
  host.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(TagsmithHost, AStateThatCannotBeUsedFailsTheBootWithTheReason) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tagsmith-not-a-dir-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  const std::string state = file.string();
  auto host = Start({"--state", state.c_str()});
  EXPECT_FALSE(host->WaitReady());
  EXPECT_NE(host->error(), "");
  ASSERT_TRUE(window_.RunUntil([this] { return !failure_.empty(); }));
  EXPECT_EQ(failure_, host->error());
  host.reset();
  std::filesystem::remove(file);
}

TEST(TagsmithCommandLine, TakesAdaptersAndStateAndRefusesUnknownAdapters) {
  struct Case {
    std::vector<const char*> args;
    std::optional<int> exit;
    size_t adapters;
    bool product_stamped;
  };
  const Case cases[] = {
      {{}, std::nullopt, 1, false},
      {{"--adapter", "qr:product", "--adapter", "ln"}, std::nullopt, 2, true},
      {{"--adapter", "nosuchchip"}, 2, 0, false},
      {{"--bogus"}, 2, 0, false},
      {{"--help"}, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"tagsmith"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    HostOptions options;
    std::string message;
    std::optional<int> exit =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, message);
    EXPECT_EQ(exit, c.exit) << message;
    EXPECT_EQ(options.adapters.size(), c.adapters);
    if (c.adapters > 0) {
      EXPECT_EQ(options.adapters[0].stamped_identity.has_value(), c.product_stamped);
      EXPECT_EQ(options.adapters[0].profile.name, "QR");
    }
    if (exit) {
      EXPECT_NE(message, "");
    }
  }
}

}  // namespace
}  // namespace vx::tagsmith
