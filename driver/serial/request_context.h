// The per-request context of every request the port device receives.
#pragma once

#include "frame/platform.h"

// Reference bits: a request completes only when all are clear.
inline constexpr ULONG RefTransfer = 0x01;
inline constexpr ULONG RefCancel = 0x02;
inline constexpr ULONG RefTotalTimer = 0x04;
inline constexpr ULONG RefIntervalTimer = 0x08;
inline constexpr ULONG RefXoffCounter = 0x10;

struct REQUEST_CONTEXT {
  ULONG RefCount;  // the reference bits above
  NTSTATUS Status;
  ULONG_PTR Information;
};
using PREQUEST_CONTEXT = REQUEST_CONTEXT*;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, SerialGetRequestContext);
