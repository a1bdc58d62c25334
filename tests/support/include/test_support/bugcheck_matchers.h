// Helpers for tests that prove the verifier stops a deliberately wrong run.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "machine/bugcheck.h"

namespace vx::test {

// Runs `body` and returns the bug-check report it raised; fails the test when it raised none.
inline machine::BugCheckReport ExpectBugCheck(const std::function<void()>& body) {
  try {
    body();
  } catch (const machine::BugCheckError& e) {
    return e.report();
  }
  ADD_FAILURE() << "the run was expected to stop with a bug check, and it did not";
  return {};
}

}  // namespace vx::test
