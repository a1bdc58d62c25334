// Device properties of a framework device on a plugged chip: queried into the caller's buffer or
// into a memory object of the right size, registry and unified properties alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hardware/profiles.h"
#include "usb_target_fixture.h"
#include "wdf/wdf.h"

namespace vx::wdf::test {
namespace {

// UTF-16 text of NUL-terminated strings one after the other.
std::u16string Strings(std::initializer_list<std::u16string_view> strings) {
  // Each string keeps its own terminator, so a final empty string adds the second NUL that closes
  // a multi-string: {u"A", u""} becomes A, NUL, NUL.
  std::u16string text;
  for (std::u16string_view s : strings) {
    text += s;
    text += u'\0';
  }
  return text;
}

std::u16string TextOf(WDFMEMORY memory) {
  size_t bytes = 0;
  auto* text = static_cast<const char16_t*>(WdfMemoryGetBuffer(memory, &bytes));
  // The length comes from the memory object's size and not from a terminator, so a missing NUL or
  // spare bytes would make the comparison fail.
  return std::u16string(text, bytes / sizeof(char16_t));
}

using DeviceProperty = UsbTarget;

TEST_F(DeviceProperty, AMemoryObjectHoldsExactlyTheProperty) {
  Plug(hardware::profiles::QR());
  struct Case {
    DEVICE_REGISTRY_PROPERTY property;
    std::u16string value;
  };
  // The object name is a single string, while the hardware IDs form a list and need the empty
  // string at the end.
  const Case cases[] = {
      {DevicePropertyPhysicalDeviceObjectName, Strings({u"\\Device\\USBPDO-0"})},
      {DevicePropertyHardwareID,
       Strings({u"USB\\VID_5E2A&PID_4810&REV_0400", u"USB\\VID_5E2A&PID_4810", u""})},
  };
  for (const Case& c : cases) {
    WDFMEMORY memory = nullptr;
    ASSERT_EQ(WdfDeviceAllocAndQueryProperty(g_device, c.property, NonPagedPoolNx,
                                             WDF_NO_OBJECT_ATTRIBUTES, &memory),
              STATUS_SUCCESS)
        << c.property;
    EXPECT_EQ(TextOf(memory), c.value) << c.property;
    WdfObjectDelete(memory);

    ULONG length = 0;
    // The first call only asks for the size, in bytes with the terminator: the object name has 16
    // characters, so 17 * 2 = 34. The second call passes exactly that size.
    EXPECT_EQ(WdfDeviceQueryProperty(g_device, c.property, 0, nullptr, &length),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, c.value.size() * sizeof(char16_t)) << c.property;
    // The filler makes any character the query leaves unwritten show up in the comparison.
    std::u16string buffer(c.value.size(), u'?');
    EXPECT_EQ(WdfDeviceQueryProperty(g_device, c.property, length, buffer.data(), &length),
              STATUS_SUCCESS);
    EXPECT_EQ(buffer, c.value) << c.property;
  }

  WDF_DEVICE_PROPERTY_DATA data;
  WDF_DEVICE_PROPERTY_DATA_INIT(&data, &DEVPKEY_Device_InstanceId);
  WDFMEMORY memory = nullptr;
  // Starts as a different type, so the check below proves that the call stored one.
  DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
  ASSERT_EQ(WdfDeviceAllocAndQueryPropertyEx(g_device, &data, PagedPool, WDF_NO_OBJECT_ATTRIBUTES,
                                             &memory, &type),
            STATUS_SUCCESS);
  EXPECT_EQ(type, DEVPROP_TYPE_STRING);
  EXPECT_EQ(TextOf(memory), Strings({u"USB\\VID_5E2A&PID_4810\\VX000001"}));
  WdfObjectDelete(memory);
}

TEST_F(DeviceProperty, RefusalsCreateNoMemoryObject) {
  Plug(hardware::profiles::QR());
  // A non-null start value shows that the refused query itself clears the handle.
  WDFMEMORY memory = reinterpret_cast<WDFMEMORY>(1);
  EXPECT_EQ(WdfDeviceAllocAndQueryProperty(g_device, DevicePropertyBusNumber, NonPagedPoolNx,
                                           WDF_NO_OBJECT_ATTRIBUTES, &memory),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(memory, nullptr);

  WDF_DEVICE_PROPERTY_DATA data;
  WDF_DEVICE_PROPERTY_DATA_INIT(&data, &DEVPKEY_Device_InstanceId);
  data.Lcid = 0x0409;
  DEVPROPTYPE type = DEVPROP_TYPE_STRING;
  EXPECT_EQ(WdfDeviceAllocAndQueryPropertyEx(g_device, &data, PagedPool, WDF_NO_OBJECT_ATTRIBUTES,
                                             &memory, &type),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(memory, nullptr);
  // The locale is put back first, so that the wrong Size is the only thing left to refuse.
  data.Lcid = LOCALE_NEUTRAL;
  data.Size = sizeof data - 4;
  ULONG size = 0;
  EXPECT_EQ(WdfDeviceQueryPropertyEx(g_device, &data, 0, nullptr, &size, &type),
            STATUS_INFO_LENGTH_MISMATCH);
}

}  // namespace
}  // namespace vx::wdf::test
