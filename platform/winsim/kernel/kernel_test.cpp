// The simulated kernel's own rules: device stacks, IRP completion, pending, cancellation,
// remove locks, the verifier, interfaces, registry, dispatcher objects and fault injection.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/winsim/kernel/io_manager.h"
#include "platform/winsim/kernel/pnp.h"
#include "platform/winsim/kernel/registry.h"
#include "platform/winsim/ks/ks.h"

namespace winsim {
namespace {

// A driver whose every device runs the function stored in its extension.
using Behaviour = std::function<NTSTATUS(DEVICE_OBJECT*, IRP*)>;

// The extension holds a pointer to a Behaviour, not the Behaviour itself, hence the two
// dereferences. A test can therefore assign a new function to upperBehaviour or lowerBehaviour at
// any time and the next IRP runs it, with no change to the device.
NTSTATUS scriptedDispatch(DEVICE_OBJECT* device, IRP* irp) {
  return (**static_cast<Behaviour**>(device->DeviceExtension))(device, irp);
}

// Create, close, read and device control all arrive at the same script, so a script that singles
// out one major function must still complete or forward the others.
NTSTATUS scriptedEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  for (auto& f : driver->MajorFunction) f = scriptedDispatch;
  return STATUS_SUCCESS;
}

// Status and Information have to be in the IRP before IoCompleteRequest, which may free it. The
// return value comes from the argument for the same reason: the IRP must not be read after the
// call.
NTSTATUS complete(IRP* irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

constexpr GUID kClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// The low two bits of a control code select the transfer method: 0x222000 ends in 0 and 0x222003
// ends in 3.
constexpr ULONG kBufferedCode = 0x222000;  // METHOD_BUFFERED
constexpr ULONG kNeitherCode = 0x222003;   // METHOD_NEITHER

// A headset-like stack: bus device, a lower scripted device and an upper scripted device,
// with an enabled interface on the physical device.
class Stack : public ::testing::Test {
 protected:
  // The physical device comes first because the others attach above it, and the interface is
  // enabled last so that open() can resolve the link. The behaviours may be assigned after the
  // devices exist, since a device stores just the address of its Behaviour.
  void SetUp() override {
    driver = loadDriver(u"scripted", scriptedEntry);
    physical = sys.pnp().createPhysicalDevice(u"USB\\VID_1234&PID_0001\\7", {u"USB\\VID_1234&PID_0001&REV_0100", u"USB\\VID_1234&PID_0001"});
    lower = makeDevice(&lowerBehaviour, physical);
    // Attaching goes to the top of the stack that physical belongs to, so this call lands on lower
    // although physical is named again. Swapping the two makeDevice calls would swap the roles.
    upper = makeDevice(&upperBehaviour, physical);
    UNICODE_STRING ref;
    RtlInitUnicodeString(&ref, u"ref");
    ASSERT_EQ(IoRegisterDeviceInterface(physical, &kClass, &ref, &link), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, true), STATUS_SUCCESS);
    // By default both pass requests down / complete them at once.
    upperBehaviour = [this](DEVICE_OBJECT*, IRP* irp) {
      // Skipping makes lower see this same stack location. That suits a plain pass-through; a test
      // that sets a completion routine has to copy the location to the next one instead.
      IoSkipCurrentIrpStackLocation(irp);
      return IoCallDriver(lower, irp);
    };
    lowerBehaviour = [](DEVICE_OBJECT*, IRP* irp) { return complete(irp, STATUS_SUCCESS); };
  }
  // IoDetachDevice takes the lower device of a pair, so the first call takes upper off lower and
  // the second takes lower off physical. Both devices are out of the stack before they are
  // deleted.
  void TearDown() override {
    RtlFreeUnicodeString(&link);
    IoDetachDevice(lower);
    IoDetachDevice(physical);
    IoDeleteDevice(upper);
    IoDeleteDevice(lower);
  }
  // Creates a device whose extension has room for one pointer and attaches it to the top of the
  // stack containing below. The Behaviour must outlive the device, because its address is what
  // gets stored.
  DEVICE_OBJECT* makeDevice(Behaviour* behaviour, DEVICE_OBJECT* below) {
    DEVICE_OBJECT* device = nullptr;
    EXPECT_EQ(IoCreateDevice(driver.get(), sizeof(Behaviour*), nullptr, 0x22, 0, false, &device),
              STATUS_SUCCESS);
    *static_cast<Behaviour**>(device->DeviceExtension) = behaviour;
    EXPECT_NE(IoAttachDeviceToDeviceStack(device, below), nullptr);
    return device;
  }
  FILE_OBJECT* open() {
    FILE_OBJECT* file = nullptr;
    std::u16string path = u"\\\\?\\" + std::u16string(view(link)).substr(4);
    EXPECT_EQ(ioCreateFile(path, &file), STATUS_SUCCESS);
    return file;
  }

  // Declared first so that it is destroyed last: the driver below goes away while the simulated
  // system still exists.
  System sys;
  std::unique_ptr<DRIVER_OBJECT> driver;
  DEVICE_OBJECT* physical = nullptr;
  DEVICE_OBJECT* lower = nullptr;
  DEVICE_OBJECT* upper = nullptr;
  Behaviour upperBehaviour, lowerBehaviour;
  UNICODE_STRING link{};
};

// StackSize counts one location per device from the bottom: physical 1, lower 2, upper 3. The link
// is the instance path with each backslash turned into #, then the class GUID, then the reference
// string.
TEST_F(Stack, AttachBuildsTheStackAndOpensReachTheTopWithTheReferenceName) {
  EXPECT_EQ(IoGetAttachedDevice(physical), upper);
  EXPECT_EQ(upper->StackSize, 3);
  EXPECT_EQ(upper->lowerDevice, lower);
  EXPECT_EQ(std::u16string(view(link)), u"\\??\\USB#VID_1234&PID_0001#7#{11111111-2222-3333-4444-555555555555}\\ref");

  std::u16string seenName;
  upperBehaviour = [&](DEVICE_OBJECT*, IRP* irp) {
    // Closing the handle also runs this script, so the name is recorded for the create request
    // alone. It is the part of the path after the GUID's closing brace, backslash included.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE)
      seenName = std::u16string(view(IoGetCurrentIrpStackLocation(irp)->FileObject->FileName));
    return complete(irp, STATUS_SUCCESS);
  };
  FILE_OBJECT* file = open();
  EXPECT_EQ(seenName, u"\\ref");
  EXPECT_EQ(ioCloseHandle(file), STATUS_SUCCESS);
}

// Follows one interface through disable and enable. The enable in SetUp came before the
// subscription and the repeated enable changes nothing, so exactly two announcements are expected:
// one departure and one arrival.
TEST_F(Stack, InterfacesListByClassAndDeviceAndAnnounceChanges) {
  std::vector<InterfaceChange> changes;
  const int id = sys.pnp().subscribe([&](const InterfaceChange& c) { changes.push_back(c); });
  EXPECT_EQ(sys.pnp().interfaces(kClass).size(), 1u);
  // The interface is recorded against the physical device, so filtering by a device higher in the
  // same stack finds nothing.
  EXPECT_EQ(sys.pnp().interfaces(kClass, lower).size(), 0u);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, true), STATUS_OBJECT_NAME_EXISTS);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, false), STATUS_SUCCESS);
  EXPECT_TRUE(sys.pnp().interfaces(kClass).empty());
  // The last argument asks for disabled interfaces too; without it this query would be as empty as
  // the one before.
  EXPECT_EQ(sys.pnp().interfaces(kClass, physical, true).size(), 1u);
  FILE_OBJECT* file = nullptr;
  // A disabled interface stays registered but is passed over when a path is resolved, so the open
  // fails as if the name did not exist.
  EXPECT_EQ(ioCreateFile(u"\\??\\USB#VID_1234&PID_0001#7#{11111111-2222-3333-4444-555555555555}\\ref", &file),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, true), STATUS_SUCCESS);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[0].arrived);
  EXPECT_TRUE(changes[1].arrived);
  EXPECT_EQ(changes[1].link, std::u16string(view(link)));
  // The callback refers to the local vector, so it must be removed before the test body ends.
  sys.pnp().unsubscribe(id);

  // The result is a multi-string. Building a u16string from it stops at the first null and so
  // yields the first link. The caller owns the block and returns it with ExFreePool, or it would
  // count as a leak.
  char16_t* list = nullptr;
  ASSERT_EQ(IoGetDeviceInterfaces(&kClass, physical, 0, &list), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(list), std::u16string(view(link)));
  ExFreePool(list);
}

// The size query reports bytes, hence the division by two. The two IDs are 30 and 21 characters
// long; with a null after each and one more for the list, that is 31 + 22 + 1 = 54 characters, or
// 108 bytes. The last two characters are therefore both null.
TEST_F(Stack, HardwareIdPropertyIsAMultiStringWithASizeQuery) {
  ULONG needed = 0;
  EXPECT_EQ(IoGetDeviceProperty(physical, DevicePropertyHardwareID, 0, nullptr, &needed),
            STATUS_BUFFER_TOO_SMALL);
  std::vector<char16_t> buffer(needed / 2);
  ASSERT_EQ(IoGetDeviceProperty(physical, DevicePropertyHardwareID, needed, buffer.data(), &needed),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(buffer.data()), u"USB\\VID_1234&PID_0001&REV_0100");
  EXPECT_EQ(buffer.back(), 0);
  EXPECT_EQ(buffer[buffer.size() - 2], 0);
}

// Completion routines run bottom-up with the upper device; pending propagates.
NTSTATUS countingCompletion(DEVICE_OBJECT* device, IRP* irp, void* context) {
  auto* seen = static_cast<std::vector<DEVICE_OBJECT*>*>(context);
  seen->push_back(device);
  // The upper driver returned the STATUS_PENDING it got from below, so its own stack location
  // needs the mark as well. Without this line the return value and the mark would disagree, which
  // the verifier reports as pending-mismatch.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

// The lower driver keeps the device-control IRP and the test completes it later from outside any
// dispatch routine. That separates what the call returned from the final result and lets the
// completion routine see PendingReturned set.
TEST_F(Stack, CompletionRoutinesRunWithTheUpperDeviceAndPendingPropagates) {
  std::vector<DEVICE_OBJECT*> seen;
  IRP* held = nullptr;
  upperBehaviour = [&](DEVICE_OBJECT*, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, countingCompletion, &seen, true, true, true);
    return IoCallDriver(lower, irp);
  };
  lowerBehaviour = [&](DEVICE_OBJECT*, IRP* irp) {
    // Create and close are completed at once; if they were held too, there would be nobody to
    // finish them.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
      return complete(irp, STATUS_SUCCESS);
    // The mark goes on before the IRP is handed to anyone else, because it may be completed, and
    // gone, from then on.
    IoMarkIrpPending(irp);
    held = irp;
    return STATUS_PENDING;
  };
  FILE_OBJECT* file = open();
  // The create request sent by open() went through the same completion routine and left an entry.
  seen.clear();
  char out[8] = {};
  auto request = ioDeviceControl(file, kBufferedCode, nullptr, 0, out, sizeof out);
  EXPECT_EQ(request->returned(), STATUS_PENDING);
  EXPECT_FALSE(request->done());
  ASSERT_NE(held, nullptr);
  // For a buffered code the driver writes to the system buffer, and completion copies Information
  // bytes, here 8, to the caller's buffer.
  std::memcpy(held->AssociatedIrp.SystemBuffer, "abcdefgh", 8);
  complete(held, STATUS_SUCCESS, 8);
  EXPECT_EQ(request->wait().Information, 8u);
  EXPECT_EQ(std::string(out, 8), "abcdefgh");
  // One device-control IRP gives one call, and the routine receives the device of the driver that
  // set it rather than the device that completed the IRP.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], upper);
  ioCloseHandle(file);
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion at this level, and the IRP belongs to
// the driver that set the routine until it completes it again. The event in context must stay
// valid until this routine has run.
NTSTATUS signalAndStop(DEVICE_OBJECT*, IRP*, void* context) {
  KeSetEvent(static_cast<KEVENT*>(context), 0, false);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(Stack, MoreProcessingRequiredHandsTheIrpBackToTheUpperDriver) {
  upperBehaviour = [&](DEVICE_OBJECT*, IRP* irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    // A completion routine is stored in the next stack location, so the current one has to be
    // copied there; skipping would leave no separate location for it.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, signalAndStop, &done, true, true, true);
    // The wait is needed just for STATUS_PENDING. With any other result the completion routine has
    // already run inside IoCallDriver, which is the path taken here.
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
      KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
    // The IRP is ours again: change the result and complete it a second time legitimately.
    return complete(irp, STATUS_SUCCESS, irp->IoStatus.Information + 1);
  };
  lowerBehaviour = [](DEVICE_OBJECT*, IRP* irp) { return complete(irp, STATUS_SUCCESS, 3); };
  FILE_OBJECT* file = open();
  char out[8];
  // The lower driver reports 3 and the upper adds 1, so 4 proves that the second completion is the
  // one the caller sees.
  EXPECT_EQ(ioDeviceControl(file, kBufferedCode, nullptr, 0, out, 8)->wait().Information, 4u);
  ioCloseHandle(file);
}

// ---- Verifier rules ----------------------------------------------------------------------

struct RuleCase {
  const char* name;
  // The rule identifier that VerifierCapture::saw is asked for.
  const char* rule;
  std::function<NTSTATUS(DEVICE_OBJECT*, IRP*)> lower;
  ULONG code;
  // Must stay below 16, the size of the test's buffer, because the byte just after this length is
  // checked as a guard.
  ULONG outputLength;
};

// The rule is about a routine still being set at completion, so an empty one is enough.
void noCancel(DEVICE_OBJECT*, IRP*) {}

// Each case replaces the lower driver's device-control handling with code that breaks one rule,
// sends one request and looks for that rule's name among the captured violations.
TEST_F(Stack, EachBrokenRuleIsReported) {
  const RuleCase cases[] = {
      {"completed twice", "irp-completed-twice",
       [](DEVICE_OBJECT*, IRP* irp) {
         complete(irp, STATUS_SUCCESS);
         return complete(irp, STATUS_SUCCESS);
       },
       kBufferedCode, 0},
      {"completed with a cancel routine", "completed-with-cancel-routine",
       [](DEVICE_OBJECT*, IRP* irp) {
         IoSetCancelRoutine(irp, noCancel);
         return complete(irp, STATUS_SUCCESS);
       },
       kBufferedCode, 0},
      {"information beyond a buffered output", "information-exceeds-buffer",
       [](DEVICE_OBJECT*, IRP* irp) { return complete(irp, STATUS_SUCCESS, 9); }, kBufferedCode, 8},
      {"information beyond a neither output", "information-exceeds-buffer",
       [](DEVICE_OBJECT*, IRP* irp) { return complete(irp, STATUS_SUCCESS, 9); }, kNeitherCode, 8},
      {"pending returned without the mark", "pending-mismatch",
       [](DEVICE_OBJECT*, IRP* irp) {
         // The request is finished correctly, but the return value claims it is pending although
         // IoMarkIrpPending was not called.
         complete(irp, STATUS_SUCCESS);
         return STATUS_PENDING;
       },
       kBufferedCode, 0},
      {"marked pending but success returned", "pending-mismatch",
       [](DEVICE_OBJECT*, IRP* irp) {
         // The opposite mismatch: once an IRP is marked pending, the dispatch routine has to
         // return STATUS_PENDING even when it has already completed the IRP.
         IoMarkIrpPending(irp);
         complete(irp, STATUS_SUCCESS);
         return STATUS_SUCCESS;
       },
       kBufferedCode, 0},
      {"returned without completing", "returned-without-completing",
       [](DEVICE_OBJECT*, IRP*) { return STATUS_SUCCESS; }, kBufferedCode, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILE_OBJECT* file = open();
    // The bytes past outputLength act as guards. With a length of 8 and Information of 9, a copy
    // that trusted Information would overwrite out[8].
    std::vector<char> out(16, 'x');
    VerifierCapture capture;
    lowerBehaviour = [&](DEVICE_OBJECT* d, IRP* irp) {
      // Only device control misbehaves, so closing the handle works normally and adds no violation
      // of its own.
      if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL)
        return c.lower(d, irp);
      return complete(irp, STATUS_SUCCESS);
    };
    auto request = ioDeviceControl(file, c.code, nullptr, 0, out.data(), c.outputLength);
    if (!request->done()) {  // a driver that never completes: finish it for the test
      // With no cancel routine left, the completion that follows cannot itself break the
      // completed-with-cancel-routine rule.
      request->irp()->CancelRoutine = nullptr;
      complete(request->irp(), STATUS_SUCCESS);
    }
    EXPECT_TRUE(capture.saw(c.rule));
    // A buffered copy-back never writes past the caller's output length.
    EXPECT_EQ(out[c.outputLength], 'x');
    // The script refers to c and the captured violations belong to this round, so the default
    // behaviour is restored before the iteration ends.
    lowerBehaviour = [](DEVICE_OBJECT*, IRP* irp) { return complete(irp, STATUS_SUCCESS); };
    ioCloseHandle(file);
  }
}

// STATUS_BUFFER_TOO_SMALL is an error status, so the z bytes in the system buffer must not reach
// the caller. Information still passes through unchanged: 128 for a 4-byte buffer is how a driver
// reports the size it needs.
TEST_F(Stack, BufferedErrorsCopyNothingBack) {
  lowerBehaviour = [](DEVICE_OBJECT*, IRP* irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      std::memset(irp->AssociatedIrp.SystemBuffer, 'z', 4);
      return complete(irp, STATUS_BUFFER_TOO_SMALL, 128);
    }
    return complete(irp, STATUS_SUCCESS);
  };
  FILE_OBJECT* file = open();
  char out[4] = {'a', 'a', 'a', 'a'};
  auto result = ioDeviceControl(file, kBufferedCode, nullptr, 0, out, 4)->wait();
  EXPECT_EQ(result.Status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(result.Information, 128u);
  EXPECT_EQ(out[0], 'a');
  ioCloseHandle(file);
}

// ---- Cancellation ------------------------------------------------------------------------

struct Queue {
  // Guards irps, which the dispatch routine, the cancel routine and the completer thread all
  // change.
  std::mutex mutex;
  std::vector<IRP*> irps;
};
// A cancel routine gets no context argument, so it reaches the queue through this pointer. It is
// set just for the length of the cancellation test.
Queue* gQueue = nullptr;

// Runs with the cancel spin lock held and must release it using the IRQL saved in the IRP. Doing
// so before taking the queue mutex means the two locks are not nested here. The IRP is certain to
// be in the queue: others remove it only after clearing the cancel routine themselves, and then
// this function does not run.
void cancelQueued(DEVICE_OBJECT*, IRP* irp) {
  EXPECT_TRUE(cancelLockHeldByThisThread());
  IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard lock(gQueue->mutex);
    gQueue->irps.erase(std::find(gQueue->irps.begin(), gQueue->irps.end(), irp));
  }
  complete(irp, STATUS_CANCELLED);
}

// Every round pits ioCancel against a completer thread for one queued read. Either may win, so
// both statuses are accepted; what matters is that exactly one side completes the IRP and the
// queue ends empty.
TEST_F(Stack, CancelRacesWithCompletionAndEachReadCompletesOnce) {
  Queue queue;
  gQueue = &queue;
  lowerBehaviour = [&](DEVICE_OBJECT*, IRP* irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_READ)
      return complete(irp, STATUS_SUCCESS);
    IoMarkIrpPending(irp);
    bool cancelNow = false;
    {
      std::lock_guard lock(queue.mutex);
      queue.irps.push_back(irp);
      IoSetCancelRoutine(irp, cancelQueued);
      // Cancel may have been set before the routine was in place, in which case nobody would call
      // it. Getting the routine back from IoSetCancelRoutine means this thread owns the IRP;
      // getting null means cancelQueued has it and will complete it. The entry is still the last
      // one because the mutex has been held since the push.
      if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        queue.irps.pop_back();
        cancelNow = true;
      }
    }
    // Completed after the mutex is released, so completion code does not run under it. The return
    // value stays STATUS_PENDING because the IRP was marked.
    if (cancelNow) complete(irp, STATUS_CANCELLED);
    return STATUS_PENDING;
  };
  FILE_OBJECT* file = open();
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    char buffer[16];
    auto request = ioRead(file, buffer, sizeof buffer);
    // The driver's completer claims the read by clearing its cancel routine; whoever clears
    // it first completes it.
    std::thread completer([&] {
      IRP* irp = nullptr;
      {
        std::lock_guard lock(queue.mutex);
        if (!queue.irps.empty()) irp = queue.irps.front();
        if (irp && IoSetCancelRoutine(irp, nullptr)) {
          queue.irps.erase(queue.irps.begin());
        } else {
          // The cancel routine has already claimed this IRP. Its queue entry stays, because
          // cancelQueued looks it up and erases it.
          irp = nullptr;
        }
      }
      if (irp) complete(irp, STATUS_SUCCESS, 0);
    });
    ioCancel(file);
    // The thread uses queue by reference and may still be completing the IRP, so it is joined
    // before the round's result is examined.
    completer.join();
    const NTSTATUS status = request->wait().Status;
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED);
  }
  EXPECT_TRUE(queue.irps.empty());
  ioCloseHandle(file);
  gQueue = nullptr;
}

// ---- Remove locks ------------------------------------------------------------------------

TEST(RemoveLock, ReleaseAndWaitWaitsForEveryOtherHoldThenRefusesNewOnes) {
  System sys;
  auto lock = std::make_unique<IO_REMOVE_LOCK>();
  IoInitializeRemoveLock(lock.get(), 0, 0, 0);
  // Only the addresses serve, as tags that tell the two holds apart; the values are not read.
  int own, other;
  ASSERT_EQ(IoAcquireRemoveLock(lock.get(), &own), STATUS_SUCCESS);
  ASSERT_EQ(IoAcquireRemoveLock(lock.get(), &other), STATUS_SUCCESS);
  std::atomic<bool> returned{false};
  std::thread remover([&] {
    IoReleaseRemoveLockAndWait(lock.get(), &own);
    returned = true;
  });
  // The remover cannot finish while the other hold is out; new holds are refused once
  // removal started.
  while (IoAcquireRemoveLock(lock.get(), &own) == STATUS_SUCCESS) IoReleaseRemoveLock(lock.get(), &own);
  // The loop ended because an acquire was refused, so removal has begun. The hold tagged other is
  // still out, so the remover must still be waiting.
  EXPECT_FALSE(returned);
  IoReleaseRemoveLock(lock.get(), &other);
  remover.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(removeLockHolds(lock.get()), 0);
}

TEST(RemoveLock, ImbalanceIsReported) {
  System sys;
  VerifierCapture capture;
  {
    // The inner scope destroys the lock while the capture is still listening.
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0, 0, 0);
    int tag;
    IoReleaseRemoveLock(&lock, &tag);  // never acquired
    EXPECT_TRUE(capture.saw("remove-lock-imbalance"));
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &tag), STATUS_SUCCESS);
  }  // destroyed with a hold
  // One violation for the release without a hold and one for the destruction with a hold.
  EXPECT_EQ(capture.violations().size(), 2u);
}

// ---- Registry ----------------------------------------------------------------------------

TEST(RegistryModel, KeysValuesAccessAndTheFullInformationLayout) {
  System sys;
  UNICODE_STRING path, sub, name;
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\Test");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE root = nullptr, key = nullptr;
  // Opening does not create: the key is missing until ZwCreateKey makes it, which the disposition
  // then confirms.
  EXPECT_EQ(ZwOpenKey(&root, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
  ULONG disposition = 0;
  ASSERT_EQ(ZwCreateKey(&root, KEY_READ | KEY_WRITE, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RtlInitUnicodeString(&sub, u"Settings");
  // With root as the root directory the name is relative, so Settings is created below Test.
  InitializeObjectAttributes(&attributes, &sub, OBJ_KERNEL_HANDLE, root, nullptr);
  ASSERT_EQ(ZwCreateKey(&key, KEY_READ | KEY_WRITE, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  RtlInitUnicodeString(&name, u"Levels");
  const int32_t levels[2] = {-65536, 7};
  ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_BINARY, levels, 8), STATUS_SUCCESS);
  // The writable handle is closed so that key can be reused for a read-only one, whose access is
  // what the next write is checked against.
  ZwClose(key);

  // Read-only handles cannot write; names compare case-insensitively.
  UNICODE_STRING upperCase;
  RtlInitUnicodeString(&upperCase, u"SETTINGS");
  InitializeObjectAttributes(&attributes, &upperCase, OBJ_KERNEL_HANDLE, root, nullptr);
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
  EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_BINARY, levels, 8), STATUS_ACCESS_DENIED);

  ULONG needed = 0;
  // Three sizes are tried. 8 bytes cannot hold the record's fixed fields, 24 bytes hold them but
  // not the name and data behind them, and the reported size holds everything. The first two fail
  // with different statuses.
  uint8_t small[8];
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, small, sizeof small, &needed),
            STATUS_BUFFER_TOO_SMALL);
  std::vector<uint8_t> buffer(needed);
  uint8_t partial[24];
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, partial, sizeof partial, &needed),
            STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer.data(), needed, &needed),
            STATUS_SUCCESS);
  const auto info = loadRecord<KEY_VALUE_FULL_INFORMATION>(buffer.data());
  EXPECT_EQ(info.Type, REG_BINARY);
  EXPECT_EQ(info.DataLength, 8u);
  // NameLength is in bytes: the six characters of Levels take 12, with no terminator counted.
  EXPECT_EQ(info.NameLength, 12u);
  EXPECT_EQ(std::memcmp(buffer.data() + info.DataOffset, levels, 8), 0);
  ZwClose(key);
  ZwClose(root);
  // The model is asked directly after both handles are closed, showing that the value does not
  // depend on an open handle. The lower-case name matches too.
  EXPECT_TRUE(sys.registry().value(u"\\Registry\\Machine\\Test\\Settings", u"levels").has_value());
}

// ---- Dispatcher objects ------------------------------------------------------------------

TEST(Dispatcher, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  System sys;
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  KeWaitForSingleObject(&mutex, Executive, KernelMode, false, nullptr);
  KeWaitForSingleObject(&mutex, Executive, KernelMode, false, nullptr);
  // A zero timeout makes the wait a poll that returns at once instead of blocking.
  LARGE_INTEGER poll{0};
  std::thread other([&] {
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, false, &poll), STATUS_TIMEOUT);
    VerifierCapture capture;
    // The capture belongs to this thread's scope, and the faulty release must leave the owner's
    // two holds intact, which the releases after the join rely on.
    KeReleaseMutex(&mutex, false);
    EXPECT_TRUE(capture.saw("mutex-not-owned"));
  });
  other.join();
  // The mutex was acquired twice, so it becomes free only after the second release.
  KeReleaseMutex(&mutex, false);
  KeReleaseMutex(&mutex, false);
  std::thread after([&] {
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, false, &poll), STATUS_WAIT_0);
    KeReleaseMutex(&mutex, false);
  });
  after.join();
}

// Shared by the test and workerLoop. The loop waits on stop and timer; ticks counts expirations,
// and ticked tells the test that the count has moved.
struct Worker {
  KEVENT stop;
  KTIMER timer;
  std::atomic<int> ticks{0};
  KEVENT ticked;
};

void workerLoop(void* context) {
  auto* w = static_cast<Worker*>(context);
  void* objects[2] = {&w->stop, &w->timer};
  for (;;) {
    const NTSTATUS s = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, false, nullptr, nullptr);
    // STATUS_WAIT_0 is the index of stop in the array, so any other result here stands for the
    // timer.
    if (s == STATUS_WAIT_0) return;
    // Counted before the event is set, so a test woken by ticked reads the new value.
    ++w->ticks;
    KeSetEvent(&w->ticked, 0, false);
  }
}

// Time moves only when the test advances it. The due time of -30000000 is relative, in units of
// 100 ns, which is 3 seconds; the period of 3000 is in milliseconds, the same 3 seconds.
TEST(Dispatcher, PeriodicTimerFiresOnTheSimulatedClockAndAThreadStopsOnItsEvent) {
  System sys;
  Worker w;
  KeInitializeEvent(&w.stop, NotificationEvent, false);
  // A synchronization event resets when a wait is satisfied, so each tick needs its own signal and
  // the second wait cannot pass on the first one.
  KeInitializeEvent(&w.ticked, SynchronizationEvent, false);
  KeInitializeTimerEx(&w.timer, SynchronizationTimer);
  KeSetTimerEx(&w.timer, LARGE_INTEGER{-30000000}, 3000, nullptr);
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, workerLoop, &w),
            STATUS_SUCCESS);
  void* thread = nullptr;
  // The reference keeps the thread object usable for the final wait after its handle is closed.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr), STATUS_SUCCESS);
  ZwClose(handle);

  // One unit short of the due time, so the poll must time out; the single unit added next reaches
  // 30000000.
  sys.advanceTime(29999999);
  LARGE_INTEGER poll{0};
  EXPECT_EQ(KeWaitForSingleObject(&w.ticked, Executive, KernelMode, false, &poll), STATUS_TIMEOUT);
  sys.advanceTime(1);
  KeWaitForSingleObject(&w.ticked, Executive, KernelMode, false, nullptr);
  EXPECT_EQ(w.ticks, 1);
  sys.advanceTime(30000000);
  KeWaitForSingleObject(&w.ticked, Executive, KernelMode, false, nullptr);
  EXPECT_EQ(w.ticks, 2);

  KeCancelTimer(&w.timer);
  KeSetEvent(&w.stop, 0, false);
  // The worker uses w through a pointer, so the thread has to be gone before w leaves scope.
  KeWaitForSingleObject(thread, Executive, KernelMode, false, nullptr);
  ObDereferenceObject(thread);
}

// ---- Memory and fault injection ----------------------------------------------------------

TEST(Memory, FaultsFireOnTheChosenCallAndLeaksAreReported) {
  VerifierCapture capture;
  {
    System sys;
    // Counting starts here: the second pool allocation fails and the third succeeds, so the fault
    // is spent once it has fired.
    sys.faults().failNth(Fault::Pool, 2);
    void* a = ExAllocatePoolWithTag(NonPagedPoolNx, 8, poolTag("Test"));
    void* b = ExAllocatePoolWithTag(NonPagedPoolNx, 8, poolTag("Test"));
    void* c = ExAllocatePoolWithTag(NonPagedPoolNx, 8, poolTag("Test"));
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    ExFreePool(a);

    char buffer[4];
    sys.faults().failNth(Fault::MdlLock, 1);
    MDL* mdl = IoAllocateMdl(buffer, 4, false, false, nullptr);
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_INSUFFICIENT_RESOURCES);
    // The same MDL is locked again after the injected failure, which shows that a failed attempt
    // leaves it usable.
    ASSERT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
    sys.faults().failNth(Fault::MdlMap, 1);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), nullptr);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), buffer);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);

    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 16, poolTag("Look"), 2);
    void* e = ExAllocateFromNPagedLookasideList(&list);
    ExFreeToNPagedLookasideList(&list, e);
    EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), e);  // reused from the cache
    // The entry goes back to the list before the list is deleted; otherwise it would be a second
    // leak.
    ExFreeToNPagedLookasideList(&list, e);
    ExDeleteNPagedLookasideList(&list);
    EXPECT_TRUE(capture.violations().empty());
  }  // block c leaks
  // a was freed and b was never allocated, so c is the one block left when the system is
  // destroyed. The capture is declared outside that scope to see the report.
  ASSERT_EQ(capture.violations().size(), 1u);
  EXPECT_EQ(capture.violations()[0].rule, "leak-at-shutdown");
}

// ---- KS property dispatch ----------------------------------------------------------------

NTSTATUS answerSeven(IRP* irp, KSIDENTIFIER*, void* data) {
  storeRecord<ULONG>(data, 7);
  // The handler reports its own size, the 4 bytes of the ULONG; the successful get expects this
  // value.
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

TEST(KsProperty, SizesAndLookupsAreCheckedBeforeAHandlerRuns) {
  System sys;
  // One item with ID 3: a get handler, 32 bytes of property at least, 4 bytes of data at least and
  // no set handler. The cases each depart from one of these.
  static const KSPROPERTY_ITEM items[] = {{3, answerSeven, 32, 4, nullptr, nullptr}};
  static const KSPROPERTY_SET sets[] = {{&KSPROPSETID_Audio, ULONG{std::size(items)}, items}};
  struct Case {
    const char* name;
    GUID set;
    ULONG id, flags, inputLength, outputLength;
    NTSTATUS status;
    ULONG_PTR information;
  };
  // A KSPROPERTY is 24 bytes (GUID 16, ID 4, flags 4) and KSNODEPROPERTY adds 8, so an input of 24
  // lacks the node fields and 8 does not even cover the GUID. An output length of 0 asks for the
  // size and gets 4 in Information, while 2 is simply too short.
  const Case cases[] = {
      {"get", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_GET, 32, 4, STATUS_SUCCESS, 4},
      {"unknown set", KSPROPSETID_Pin, 3, KSPROPERTY_TYPE_GET, 32, 4, STATUS_NOT_FOUND, 0},
      {"unknown item", KSPROPSETID_Audio, 4, KSPROPERTY_TYPE_GET, 32, 4, STATUS_NOT_FOUND, 0},
      {"short property", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_GET, 24, 4, STATUS_INVALID_BUFFER_SIZE, 0},
      {"no property", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_GET, 8, 4, STATUS_INVALID_BUFFER_SIZE, 0},
      {"size query", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_GET, 32, 0, STATUS_BUFFER_OVERFLOW, 4},
      {"short data", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_GET, 32, 2, STATUS_BUFFER_TOO_SMALL, 0},
      {"no set handler", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_SET, 32, 4, STATUS_INVALID_DEVICE_REQUEST, 0},
      {"two verbs", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, 32, 4, STATUS_INVALID_PARAMETER, 0},
      {"basic support flags", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_BASICSUPPORT, 32, 4, STATUS_SUCCESS, 4},
      {"basic support description", KSPROPSETID_Audio, 3, KSPROPERTY_TYPE_BASICSUPPORT, 32, 40, STATUS_SUCCESS, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KSNODEPROPERTY property{{c.set, c.id, c.flags}, 0, 0};
    // Sized for the largest answer, the 40-byte basic support description.
    uint8_t data[40] = {};
    IRP* irp = IoAllocateIrp(1, false);
    // No IoCallDriver moves this IRP to its first location, so the test does it by hand;
    // IoGetCurrentIrpStackLocation then finds the single location allocated.
    irp->CurrentLocation = 1;
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    location->Parameters.DeviceIoControl.InputBufferLength = c.inputLength;
    location->Parameters.DeviceIoControl.OutputBufferLength = c.outputLength;
    location->Parameters.DeviceIoControl.Type3InputBuffer = &property;
    irp->UserBuffer = data;
    EXPECT_EQ(KsPropertyHandler(irp, ULONG{std::size(sets)}, sets), c.status);
    EXPECT_EQ(irp->IoStatus.Information, c.information);
    // KsPropertyHandler is called directly and nothing completes the IRP, so the test that
    // allocated it also frees it.
    IoFreeIrp(irp);
  }
}

}  // namespace
}  // namespace winsim
