// Memory routines of the run-time library. As on Windows, the fill and copy forms are macros
// over the C library; RtlCopyMemory must not be given overlapping blocks (RtlMoveMemory may).
#pragma once

#include <cstring>

#include "kernel/types.h"

#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
#define RtlFillMemory(Destination, Length, Fill) std::memset((Destination), (Fill), (Length))
#define RtlCopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) std::memmove((Destination), (Source), (Length))
#define RtlEqualMemory(Source1, Source2, Length) (!std::memcmp((Source1), (Source2), (Length)))

// The number of leading bytes that match.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);
