// Message boxes of the user-mode stand-in: each box is recorded in the machine's log and
// answered with the next scripted answer; with none scripted, by the presenter a windowed host
// program installed (which draws it and waits for the user), or else with its default button.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "win32/types.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A NULL caption shows as "Error", as Windows shows it.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

namespace vx::win32 {

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  UINT type = 0;
  int answer = 0;
  machine::Ticks time = 0;
};

// The boxes shown on the calling context's machine, oldest first.
const std::vector<MessageBoxRecord>& MessageBoxesShown();
// Queues the answer of the next box (IDOK, IDYES...).
void ScriptMessageBoxAnswer(int answer);

// Shows a box to a real user and returns the button pressed (IDOK...). It runs on the calling
// application context, which it may block with the machine's waits (the machine runs on
// meanwhile); `answer` of the record is not yet set.
using MessageBoxPresenter = std::function<int(const MessageBoxRecord& box)>;
// Installs the presenter of the calling context's machine (empty: none).
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace vx::win32
