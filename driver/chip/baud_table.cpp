// The extended baud-rate table. This build has no extended rates: the table stays empty.
#include "chip/baud_table.h"

NTSTATUS SerialReadExtendedBaudTable(PCUNICODE_STRING RegistryPath) {
  UNREFERENCED_PARAMETER(RegistryPath);
  return STATUS_SUCCESS;
}
