// Framework WMI instances. Only the query-instance request is served.
#pragma once

#include "wdf/object.h"

using EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE = NTSTATUS(WDFWMIINSTANCE WmiInstance,
                                                     ULONG OutBufferSize, PVOID OutBuffer,
                                                     PULONG BufferUsed);
using PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE = EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE*;

struct WDF_WMI_PROVIDER_CONFIG {
  ULONG Size;
  GUID Guid;
  ULONG Flags;
  // A query with a smaller output buffer is failed by the framework before the callback runs; 0,
  // as the initialiser leaves it, sets no minimum.
  ULONG MinInstanceBufferSize;
  PVOID EvtWmiProviderFunctionControl;
};
using PWDF_WMI_PROVIDER_CONFIG = WDF_WMI_PROVIDER_CONFIG*;

inline void WDF_WMI_PROVIDER_CONFIG_INIT(PWDF_WMI_PROVIDER_CONFIG Config, const GUID* Guid) {
  *Config = {};
  Config->Size = sizeof(WDF_WMI_PROVIDER_CONFIG);
  // Copies the GUID, so the caller's may go away afterwards, but the pointer must not be null.
  Config->Guid = *Guid;
}

struct WDF_WMI_INSTANCE_CONFIG {
  ULONG Size;
  WDFWMIPROVIDER Provider;
  PWDF_WMI_PROVIDER_CONFIG ProviderConfig;
  BOOLEAN UseContextForQuery;
  BOOLEAN Register;
  PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE EvtWmiInstanceQueryInstance;
  PVOID EvtWmiInstanceSetInstance;
  PVOID EvtWmiInstanceSetItem;
  PVOID EvtWmiInstanceExecuteMethod;
};
using PWDF_WMI_INSTANCE_CONFIG = WDF_WMI_INSTANCE_CONFIG*;

// Leaves Register FALSE and the query callback null; set both after this call, since it zeroes
// everything, and before WdfWmiInstanceCreate.
inline void WDF_WMI_INSTANCE_CONFIG_INIT_PROVIDER_CONFIG(PWDF_WMI_INSTANCE_CONFIG Config,
                                                         PWDF_WMI_PROVIDER_CONFIG ProviderConfig) {
  *Config = {};
  Config->Size = sizeof(WDF_WMI_INSTANCE_CONFIG);
  // Keeps the pointer and not a copy, so the provider configuration must outlive the create call.
  // Provider stays null: the instance is described by one or the other.
  Config->ProviderConfig = ProviderConfig;
}

NTSTATUS WdfWmiInstanceCreate(WDFDEVICE Device, PWDF_WMI_INSTANCE_CONFIG InstanceConfig,
                              PWDF_OBJECT_ATTRIBUTES InstanceAttributes, WDFWMIINSTANCE* Instance);
WDFDEVICE WdfWmiInstanceGetDevice(WDFWMIINSTANCE WmiInstance);
