// Non-paged pool blocks with the driver's tag.
#include "chip/chip.h"

PVOID SerialAllocatePool(SIZE_T Size) {
  return ExAllocatePool2(POOL_FLAG_NON_PAGED, Size, kSerialPoolTag);
}

void SerialFreePool(PVOID Block) {
  if (Block != nullptr) ExFreePoolWithTag(Block, kSerialPoolTag);
}
