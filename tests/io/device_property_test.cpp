// Device properties of a plugged adapter's physical device object: the registry properties with
// the two-call pattern, the unified properties with their types, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/io.h"
#include "ports_fixture.h"
#include "test_support/bugcheck_matchers.h"

namespace vx::test {
namespace {

// The bytes of NUL-terminated UTF-16 strings one after the other (a string list adds its own
// closing NUL as an empty last entry).
std::vector<uint8_t> WideStrings(std::initializer_list<std::u16string_view> strings) {
  // Each char16_t goes out low byte first, so u"USB" becomes 55 00 53 00 42 00 and then 00 00,
  // eight bytes in all.
  std::vector<uint8_t> bytes;
  for (std::u16string_view s : strings) {
    for (char16_t c : s) {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    // The terminator is a full 16-bit unit. An empty string adds just these two bytes, which is
    // how a trailing u"" closes a string list.
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return bytes;
}

// Gives each test one plugged adapter and the physical device object that the property calls are
// made on.
class DeviceProperties : public PortsFixture {
 protected:
  DeviceProperties() {
    // Members are initialised before this body runs, so model is complete when it is plugged, and
    // the nullptr initialiser of pdo cannot overwrite the value stored below.
    Plug(model);
    pdo = pnp.Nodes().at(0).pdo;
  }
  UsbSerialModel model{0x3A71, 0x0C17, u"AAA1"};
  PDEVICE_OBJECT pdo = nullptr;
};

TEST_F(DeviceProperties, RegistryPropertiesAnswerTheSizeFirstThenTheValue) {
  struct Case {
    DEVICE_REGISTRY_PROPERTY property;
    std::vector<uint8_t> value;
  };
  const Case cases[] = {
      {DevicePropertyPhysicalDeviceObjectName, WideStrings({u"\\Device\\USBPDO-0"})},
      {DevicePropertyHardwareID,
       WideStrings({u"USB\\VID_3A71&PID_0C17&REV_0300", u"USB\\VID_3A71&PID_0C17", u""})},
      {DevicePropertyCompatibleIDs,
       WideStrings({u"USB\\Class_00&SubClass_00&Prot_00", u"USB\\Class_00&SubClass_00",
                    u"USB\\Class_00", u""})},
      {DevicePropertyDeviceDescription, WideStrings({u"Test Serial Port"})},
      {DevicePropertyFriendlyName, WideStrings({u"Test Serial Port (COM3)"})},
      {DevicePropertyClassName, WideStrings({u"Ports"})},
      {DevicePropertyClassGuid, WideStrings({u"{4D36E978-E325-11CE-BFC1-08002BE10318}"})},
      {DevicePropertyDriverKeyName, WideStrings({u"{4D36E978-E325-11CE-BFC1-08002BE10318}\\0000"})},
      {DevicePropertyManufacturer, WideStrings({u"Vornelix"})},
      {DevicePropertyLocationInformation, WideStrings({u"Port_#0001.Hub_#0001"})},
      {DevicePropertyEnumeratorName, WideStrings({u"USB"})},
  };
  // Each property is asked three times: with no buffer, with one byte too few, and with room to
  // spare. For "Ports" the value is 6 units or 12 bytes, so the lengths passed are 0, 11 and 16.
  for (const Case& c : cases) {
    const ULONG size = static_cast<ULONG>(c.value.size());
    // A start value that matches none of the expected sizes, so the check below passes only if the
    // call wrote the length.
    ULONG length = 0xEEEE;
    EXPECT_EQ(IoGetDeviceProperty(pdo, c.property, 0, nullptr, &length), STATUS_BUFFER_TOO_SMALL)
        << c.property;
    EXPECT_EQ(length, size) << c.property;
    // Four bytes more than the value, all set to 0xEE, so a write past the end of the value shows
    // up.
    std::vector<uint8_t> buffer(size + 4, 0xEE);
    length = 0;
    // One byte short must still report the full size and must leave the buffer as it was, with no
    // partial copy.
    EXPECT_EQ(IoGetDeviceProperty(pdo, c.property, size - 1, buffer.data(), &length),
              STATUS_BUFFER_TOO_SMALL)
        << c.property;
    EXPECT_EQ(length, size) << c.property;
    EXPECT_EQ(buffer, std::vector<uint8_t>(size + 4, 0xEE)) << c.property;
    length = 0;
    // With a larger buffer the length must be that of the value, not the capacity, and the first
    // byte after the value must keep its 0xEE.
    EXPECT_EQ(IoGetDeviceProperty(pdo, c.property, size + 4, buffer.data(), &length),
              STATUS_SUCCESS)
        << c.property;
    EXPECT_EQ(length, size) << c.property;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), c.value) << c.property;
    EXPECT_EQ(buffer[size], 0xEE) << c.property;
  }
}

TEST_F(DeviceProperties, UnifiedPropertiesGiveTheInstancePathAndTheirTypes) {
  struct Case {
    const DEVPROPKEY* key;
    DEVPROPTYPE type;
    std::vector<uint8_t> value;
  };
  const Case cases[] = {
      {&DEVPKEY_Device_InstanceId, DEVPROP_TYPE_STRING,
       WideStrings({u"USB\\VID_3A71&PID_0C17\\AAA1"})},
      {&DEVPKEY_Device_PDOName, DEVPROP_TYPE_STRING, WideStrings({u"\\Device\\USBPDO-0"})},
      {&DEVPKEY_Device_HardwareIds, DEVPROP_TYPE_STRING_LIST,
       WideStrings({u"USB\\VID_3A71&PID_0C17&REV_0300", u"USB\\VID_3A71&PID_0C17", u""})},
      {&DEVPKEY_Device_FriendlyName, DEVPROP_TYPE_STRING,
       WideStrings({u"Test Serial Port (COM3)"})},
  };
  for (const Case& c : cases) {
    ULONG size = 0;
    // Starts at a value that is none of the expected types. It is set again before the second
    // call, so the type checked there was written by that call and not left over from the first.
    DEVPROPTYPE type = 0xFFFF;
    EXPECT_EQ(IoGetDevicePropertyData(pdo, c.key, LOCALE_NEUTRAL, 0, 0, nullptr, &size, &type),
              STATUS_BUFFER_TOO_SMALL)
        << c.key->pid;
    EXPECT_EQ(size, c.value.size()) << c.key->pid;
    std::vector<uint8_t> buffer(size);
    type = 0xFFFF;
    // The buffer is exactly as large as the first call asked for. Here size is both the capacity,
    // passed by value, and the place where the result length is stored.
    EXPECT_EQ(
        IoGetDevicePropertyData(pdo, c.key, LOCALE_NEUTRAL, 0, size, buffer.data(), &size, &type),
        STATUS_SUCCESS)
        << c.key->pid;
    EXPECT_EQ(type, c.type) << c.key->pid;
    EXPECT_EQ(buffer, c.value) << c.key->pid;
  }
}

TEST_F(DeviceProperties, RefusalsAndTheirStatuses) {
  // 256 bytes, so that the refusals below come from the property or the arguments and not from a
  // buffer that is too small.
  std::vector<uint8_t> buffer(256, 0xEE);
  ULONG length = 0;
  // A property that is known but has no value here gives "not found", while a number outside the
  // known properties, as in the next call, is refused as a bad second argument.
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyBusNumber, 256, buffer.data(), &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(IoGetDeviceProperty(pdo, static_cast<DEVICE_REGISTRY_PROPERTY>(23), 256, buffer.data(),
                                &length),
            STATUS_INVALID_PARAMETER_2);
  // A value the instance key lost.
  hive().DeleteValue(InstanceKey("AAA1"), "FriendlyName");
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyFriendlyName, 256, buffer.data(), &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], 0xEE);

  // Both outputs start non-zero, so the checks for the empty type and size 0 show that a failed
  // lookup clears them.
  DEVPROPTYPE type = 0xFFFF;
  ULONG size = 0xFFFF;
  EXPECT_EQ(IoGetDevicePropertyData(pdo, &DEVPKEY_Device_FriendlyName, LOCALE_NEUTRAL, 0, 256,
                                    buffer.data(), &size, &type),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(type, DEVPROP_TYPE_EMPTY);
  EXPECT_EQ(size, 0u);
  // Shares the format id of a property that exists and differs in the pid, so both parts of the
  // key must take part in the lookup.
  const DEVPROPKEY unknown = {DEVPKEY_Device_InstanceId.fmtid, 257};
  EXPECT_EQ(
      IoGetDevicePropertyData(pdo, &unknown, LOCALE_NEUTRAL, 0, 256, buffer.data(), &size, &type),
      STATUS_OBJECT_NAME_NOT_FOUND);
  // The instance id exists, as the test above reads it, so the locale is the one thing wrong in
  // this call. The next call goes back to the neutral locale and sets the flags argument to 1
  // instead.
  EXPECT_EQ(IoGetDevicePropertyData(pdo, &DEVPKEY_Device_InstanceId, 0x0409, 0, 256, buffer.data(),
                                    &size, &type),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(IoGetDevicePropertyData(pdo, &DEVPKEY_Device_InstanceId, LOCALE_NEUTRAL, 1, 256,
                                    buffer.data(), &size, &type),
            STATUS_INVALID_PARAMETER);
  // None of the refused calls above may have written to the caller's buffer.
  EXPECT_EQ(buffer[0], 0xEE);

  // The port's own device object is no physical device object.
  PDEVICE_OBJECT fdo = Ports().ports.at(0)->fdo;
  // The wrong kind of device object is not answered with a status: the call stops the system, and
  // the helper hands back the code and arguments. The second argument names the object that was
  // passed.
  auto r = ExpectBugCheck(
      [&] { IoGetDeviceProperty(fdo, DevicePropertyHardwareID, 256, buffer.data(), &length); });
  EXPECT_EQ(r.code, 0xCAu);
  EXPECT_EQ(r.args[0], 0x2u);
  EXPECT_EQ(r.args[1], reinterpret_cast<uintptr_t>(fdo));
}

}  // namespace
}  // namespace vx::test
