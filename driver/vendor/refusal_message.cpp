// The refusal messages a refused device's friendly name shows, in the system language: Chinese
// (Taiwan) for OSLangID 404, Chinese (PRC) for 804, English for every other value.
#include "vendor/vendor.h"

namespace {

struct REFUSAL_MESSAGES {
  ULONG LangId;  // 0: every other language
  PCWSTR NotGenuine;
  PCWSTR PhasedOut;
};

constexpr REFUSAL_MESSAGES kRefusalMessages[] = {
    {404, u"非沃聂原裝VX4810，請聯繫您的購買廠商", u"VX4810QN自2012已停產，請聯繫您的購買廠商"},
    {804, u"非沃聂原装的VX4810，请联系您的供货商", u"VX4810QN自2012已停产，请联系供货商"},
    {0, u"THIS IS NOT VORNELIX VX4810. PLEASE CONTACT YOUR SUPPLIER.",
     u"VX4810QN PHASED OUT SINCE 2012. PLEASE CONTACT YOUR SUPPLIER."},
};

}  // namespace

PCWSTR SerialSelectRefusalMessage(PSERIAL_DEVICE_EXTENSION Ext) {
  const REFUSAL_MESSAGES* messages = &kRefusalMessages[ARRAYSIZE(kRefusalMessages) - 1];
  for (const REFUSAL_MESSAGES& candidate : kRefusalMessages) {
    if (candidate.LangId == Ext->OSLangID) {
      messages = &candidate;
      break;
    }
  }
  Ext->NotGenuineMessage = messages->NotGenuine;
  Ext->PhasedOutMessage = messages->PhasedOut;
  return Ext->bIsFakeQR || Ext->bIsFakeQN ? Ext->NotGenuineMessage : Ext->PhasedOutMessage;
}
