// WaitForMultipleObjects on the machine's events: wait-any and wait-all, which auto-reset events
// a satisfied wait resets, time-outs in virtual time, and the refusals of bad input.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "win32/windows.h"

namespace {

using vx::machine::Machine;
using vx::machine::Milliseconds;

// Gives each test a fresh machine and three unset events. The tests and IsSet rely on the order:
// indexes 0 and 1 reset when a wait takes them, index 2 stays set until it is reset.
class WaitMultiple : public testing::Test {
 protected:
  WaitMultiple() {
    // Two auto-reset events and a manual-reset one, none set.
    handles = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
               CreateEventA(nullptr, FALSE, FALSE, nullptr),
               CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  }
  ~WaitMultiple() override {
    for (HANDLE h : handles) CloseHandle(h);
  }
  // Waits on the three events in vector order, so for a wait-any the result minus WAIT_OBJECT_0 is
  // an index into `handles`.
  DWORD Wait(BOOL all, DWORD ms) {
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), all, ms);
  }
  // The state of each event, read without consuming it.
  bool IsSet(size_t i) {
    // Probes with a zero time-out, which never blocks. The probe resets an auto-reset event, so
    // one of those is set again afterwards; the manual-reset one needs nothing.
    const HANDLE one[] = {handles[i]};
    if (WaitForMultipleObjects(1, one, FALSE, 0) != WAIT_OBJECT_0) return false;
    if (i < 2) SetEvent(handles[i]);  // give back what the probe consumed
    return true;
  }

  Machine m;
  std::vector<HANDLE> handles;
};

TEST_F(WaitMultiple, AnyReturnsTheLowestSignalledIndexAndResetsOnlyThatOne) {
  // Set in the order 1, 2, 0, while the waits must report 0, 1, 2: the index decides, not which
  // event was set first.
  SetEvent(handles[1]);
  SetEvent(handles[2]);
  SetEvent(handles[0]);
  EXPECT_EQ(Wait(FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Wait(FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(Wait(FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(Wait(FALSE, 0), WAIT_OBJECT_0 + 2) << "a manual-reset event stays set";
  EXPECT_FALSE(IsSet(0));
  EXPECT_FALSE(IsSet(1));
}

TEST_F(WaitMultiple, AnyWakesWhenAnotherThreadSetsOneAndTimesOutOtherwise) {
  vx::machine::Ticks start = m.Now();
  EXPECT_EQ(Wait(FALSE, 50), WAIT_TIMEOUT);
  // The window of one millisecond allows for a little virtual time spent in the calls themselves,
  // but not for a late wake-up.
  EXPECT_GE(m.Now() - start, Milliseconds(50));
  EXPECT_LT(m.Now() - start, Milliseconds(51));

  start = m.Now();
  // Runs while the wait below is blocked, so that wait must be woken by the SetEvent and not find
  // the event already set.
  auto setter = m.Spawn("setter", [&] {
    Sleep(10);
    SetEvent(handles[1]);
  });
  EXPECT_EQ(Wait(FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_GE(m.Now() - start, Milliseconds(10));
  EXPECT_LT(m.Now() - start, Milliseconds(11));
  m.Join(setter);
  // The wait that returned index 1 also reset that event.
  EXPECT_FALSE(IsSet(1));
}

TEST_F(WaitMultiple, AllWaitsForEveryObjectAndConsumesNothingUntilThen) {
  SetEvent(handles[0]);
  SetEvent(handles[2]);
  vx::machine::Ticks start = m.Now();
  // Events 0 and 2 are set but 1 is not, so the wait for all runs into its time-out.
  EXPECT_EQ(Wait(TRUE, 20), WAIT_TIMEOUT);
  EXPECT_GE(m.Now() - start, Milliseconds(20));
  EXPECT_LT(m.Now() - start, Milliseconds(21));
  EXPECT_TRUE(IsSet(0)) << "a wait for all that timed out takes nothing";

  start = m.Now();
  auto setter = m.Spawn("setter", [&] {
    Sleep(30);
    SetEvent(handles[1]);
  });
  // Event 0 is still set from the start of the test, so setting event 1 completes the set at 30
  // ms, well before the limit of 1000. A wait-all returns WAIT_OBJECT_0 whichever event came last.
  EXPECT_EQ(Wait(TRUE, 1000), WAIT_OBJECT_0);
  EXPECT_GE(m.Now() - start, Milliseconds(30));
  EXPECT_LT(m.Now() - start, Milliseconds(31));
  m.Join(setter);
  EXPECT_FALSE(IsSet(0));
  EXPECT_FALSE(IsSet(1));
  // The same wait took events 0 and 1 but leaves the manual-reset one set.
  EXPECT_TRUE(IsSet(2));
}

TEST_F(WaitMultiple, BadInputFails) {
  // With this event set, a call with good arguments would succeed at once, so the failures below
  // come from the arguments alone.
  SetEvent(handles[2]);
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* list;
    BOOL all;
    DWORD error;
  };
  const HANDLE with_bad[] = {handles[2], reinterpret_cast<HANDLE>(0x7777)};
  // The same handle twice is refused only when waiting for all; the wait-any after the loop
  // accepts it.
  const HANDLE twice[] = {handles[2], handles[2]};
  std::vector<HANDLE> too_many(MAXIMUM_WAIT_OBJECTS + 1, handles[2]);
  const Case cases[] = {
      {"no objects", 0, handles.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"more than 64", MAXIMUM_WAIT_OBJECTS + 1, too_many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"no array", 2, nullptr, FALSE, ERROR_NOACCESS},
      {"a bad handle", 2, with_bad, FALSE, ERROR_INVALID_HANDLE},
      {"one object twice, all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared so that each row must set its own error.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.list, c.all, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Any of one object twice, and 64 objects, are fine.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  // The largest list allowed: 63 entries of an unset event and the set one last, so the expected
  // index is 63.
  std::vector<HANDLE> most(MAXIMUM_WAIT_OBJECTS, handles[0]);
  most.back() = handles[2];
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, most.data(), FALSE, 0),
            WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
