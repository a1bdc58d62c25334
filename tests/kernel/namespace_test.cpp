// The object namespace: devices, symbolic links and the DOS-device aliases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/object_namespace.h"
#include "machine/machine.h"

namespace {

using vx::kernel::ObjectNamespace;
using vx::machine::Machine;

// Exercises the object namespace through the host-side ObjectNamespace component and, in the last
// test, through ZwOpenSymbolicLinkObject. Each test builds its own Machine and takes the component
// from it, so the same device names can be inserted again in another test. The objects are
// addresses of local ints, so a lookup is checked by pointer identity. The Zw call takes no
// Machine argument, yet it is expected to see the links made through the component.
TEST(Namespace, ADeviceNameThatIsTakenIsACollision) {
  Machine m;
  ObjectNamespace& ns = m.Component<ObjectNamespace>();
  int first = 0, second = 0;
  EXPECT_EQ(ns.InsertObject(u"\\Device\\VornelixSerial0", &first), STATUS_SUCCESS);
  // Names compare without case, so this spelling meets the entry made above. The refused insert
  // must leave &first in place, which the lookup confirms.
  EXPECT_EQ(ns.InsertObject(u"\\device\\vornelixserial0", &second), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(ns.Lookup(u"\\Device\\VornelixSerial0"), &first);
  EXPECT_EQ(ns.RemoveObject(u"\\Device\\VornelixSerial0"), STATUS_SUCCESS);
  EXPECT_EQ(ns.InsertObject(u"\\Device\\VornelixSerial0", &second), STATUS_SUCCESS);
  EXPECT_EQ(ns.RemoveObject(u"\\Device\\Missing"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(Namespace, DosDevicesLinksReachTheDeviceThroughEveryAlias) {
  Machine m;
  ObjectNamespace& ns = m.Component<ObjectNamespace>();
  int device = 0;
  ASSERT_EQ(ns.InsertObject(u"\\Device\\VornelixSerial2", &device), STATUS_SUCCESS);
  ASSERT_EQ(ns.CreateSymbolicLink(u"\\DosDevices\\COM5", u"\\Device\\VornelixSerial2"),
            STATUS_SUCCESS);
  std::u16string resolved;
  EXPECT_EQ(ns.Lookup(u"\\??\\com5", &resolved), &device);
  EXPECT_EQ(resolved, u"\\Device\\VornelixSerial2");
  EXPECT_EQ(ns.Lookup(u"\\GLOBAL??\\COM5"), &device);
  std::u16string target;
  EXPECT_EQ(ns.QuerySymbolicLink(u"\\GLOBAL??\\COM5", &target), STATUS_SUCCESS);
  EXPECT_EQ(target, u"\\Device\\VornelixSerial2");
  // The link name is taken, whichever alias names it.
  EXPECT_EQ(ns.CreateSymbolicLink(u"\\??\\COM5", u"\\Device\\Other"), STATUS_OBJECT_NAME_COLLISION);
  // One entry, in the case it was created with and without its directory: the refused create above
  // added nothing.
  EXPECT_EQ(ns.List(u"\\DosDevices"), (std::vector<std::u16string>{u"COM5"}));
  EXPECT_EQ(ns.DeleteSymbolicLink(u"\\DosDevices\\COM5"), STATUS_SUCCESS);
  EXPECT_EQ(ns.DeleteSymbolicLink(u"\\DosDevices\\COM5"), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ns.Lookup(u"\\??\\COM5"), nullptr);
}

TEST(Namespace, ALinkToANameNotYetPresentResolvesLater) {
  Machine m;
  ObjectNamespace& ns = m.Component<ObjectNamespace>();
  ASSERT_EQ(ns.CreateSymbolicLink(u"\\DosDevices\\COM9", u"\\Device\\Late"), STATUS_SUCCESS);
  // Creating a link doesn't check its target. The target is looked up at each Lookup, so the same
  // call finds the device once it is inserted.
  EXPECT_EQ(ns.Lookup(u"\\DosDevices\\COM9"), nullptr);
  int device = 0;
  ns.InsertObject(u"\\Device\\Late", &device);
  EXPECT_EQ(ns.Lookup(u"\\DosDevices\\COM9"), &device);
}

TEST(Namespace, MalformedNamesAndMissingDirectoriesAreRefused) {
  Machine m;
  ObjectNamespace& ns = m.Component<ObjectNamespace>();
  int device = 0;
  // Three ways to be malformed: no leading backslash, an empty component in the middle, and a
  // trailing backslash.
  EXPECT_EQ(ns.InsertObject(u"Device\\X", &device), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(ns.InsertObject(u"\\Device\\\\X", &device), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(ns.InsertObject(u"\\Device\\X\\", &device), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(ns.InsertObject(u"\\NoDir\\X", &device), STATUS_OBJECT_PATH_NOT_FOUND);
  ASSERT_EQ(ns.InsertObject(u"\\Device\\X", &device), STATUS_SUCCESS);
  // X exists but is a device, not a directory, so it can't be a parent. The status speaks of the
  // path, as it does for a missing directory.
  EXPECT_EQ(ns.InsertObject(u"\\Device\\X\\Y", &device), STATUS_OBJECT_PATH_NOT_FOUND);
  EXPECT_EQ(ns.DeleteSymbolicLink(u"\\Device\\X"), STATUS_OBJECT_TYPE_MISMATCH);
  std::u16string target;
  EXPECT_EQ(ns.QuerySymbolicLink(u"\\Device\\X", &target), STATUS_OBJECT_TYPE_MISMATCH);
}

TEST(Namespace, ALinkCycleResolvesToNothing) {
  Machine m;
  ObjectNamespace& ns = m.Component<ObjectNamespace>();
  // A leads to B and B leads back to A, so following the links must end by itself with no object.
  ns.CreateSymbolicLink(u"\\GLOBAL??\\A", u"\\GLOBAL??\\B");
  ns.CreateSymbolicLink(u"\\GLOBAL??\\B", u"\\GLOBAL??\\A");
  EXPECT_EQ(ns.Lookup(u"\\??\\A"), nullptr);
  EXPECT_EQ(ns.InsertObject(u"\\??\\A\\X", nullptr), STATUS_OBJECT_PATH_NOT_FOUND);
}

// ZwOpenSymbolicLinkObject opens a link through any alias of its directory, and only a link.
TEST(Namespace, OpeningALinkByHandle) {
  Machine m;
  ObjectNamespace& ns = m.Component<ObjectNamespace>();
  int device = 0;
  ASSERT_EQ(ns.InsertObject(u"\\Device\\VornelixSerial2", &device), STATUS_SUCCESS);
  ASSERT_EQ(ns.CreateSymbolicLink(u"\\DosDevices\\COM5", u"\\Device\\VornelixSerial2"),
            STATUS_SUCCESS);
  struct Case {
    const char16_t* name;
    NTSTATUS status;
  };
  for (const Case& c :
       {Case{u"\\GLOBAL??\\COM5", STATUS_SUCCESS}, Case{u"\\??\\com5", STATUS_SUCCESS},
        Case{u"\\GLOBAL??\\COM6", STATUS_OBJECT_NAME_NOT_FOUND},
        Case{u"\\Device\\VornelixSerial2", STATUS_OBJECT_TYPE_MISMATCH},
        Case{u"COM5", STATUS_OBJECT_NAME_INVALID}}) {
    // UNICODE_STRING takes a writable Buffer and only points at the characters, so this copy must
    // live until the open returns.
    std::u16string text = c.name;
    UNICODE_STRING name;
    name.Buffer = text.data();
    name.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    HANDLE link = nullptr;
    EXPECT_EQ(ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes), c.status);
    // A refused open gives no handle to close.
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(ZwClose(link), STATUS_SUCCESS);
    }
  }
}

}  // namespace
