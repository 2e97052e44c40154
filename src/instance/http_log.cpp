// The HTTP logging targets and the HTTP module.
#include "instance/http_log.h"

#include "classes/factory.h"
#include "classes/text_functions.h"
#include "instance/modules.h"
#include "instance/stream_title_log.h"
#include "platform/curl_client.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/templates.h"

namespace tarvok {

// Reports item starts and stops to a web service. The start and stop hooks check their switches
// and call SendRequest, where the GET and POST targets differ: both expand the parameter templates
// into name=value lines, but one puts them into the URL and the other into the body. The request
// is then handed to a thread, so a template is expanded during the logging call while the network
// is used later. The module registers the targets and waits for their requests when it ends.
std::string TBaseHTTPLogInterface::DoGetCaption() {
  return Format("%s - %s", GetObjectClassDescription().c_str(), URLForText(fBaseURL).c_str());
}

void TBaseHTTPLogInterface::DoStartLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID) {
  if (fOnStart) SendRequest(iItems, iRegion, iUniqueID, 0);
}

void TBaseHTTPLogInterface::DoStopLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID,
                                      TTimeValue iDuration) {
  if (fOnStop) SendRequest(iItems, iRegion, iUniqueID, iDuration);
}

TRef<IConfigValues> TBaseHTTPLogInterface::DoGetConfig() {
  TRef<IConfigValues> values = TBaseLogInterface::DoGetConfig();
  values->WriteNameValueList("Param", "Value", fParameters);
  return values;
}

void TBaseHTTPLogInterface::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseLogInterface::DoSetConfig(iConfig);
  // Assign fills the existing list rather than replacing it, so a reference handed out by
  // GetParameters still refers to the list in use. Without a configuration the parameters stay as
  // they are.
  if (iConfig) fParameters->Assign(iConfig->ReadNameValueList("Param", "Value"));
}

TRef<IStrings> TBaseHTTPLogInterface::ExpandParameters(const TRef<IPlaylist>& iItems, const std::string& iUniqueID,
                                                       TTimeValue iDuration) {
  TRef<ITarvokInstance> instance = Tarvok();
  TRef<IStrings> lines = NewStrings();
  for (int i = 0; i < fParameters->GetCount(); ++i) {
    const std::string line = fParameters->GetItem(i);
    const size_t equals = line.find('=');
    // Only the first "=" splits: "q=a=b" gives the name "q" and the template "a=b". A line without
    // "=" is all name and is sent with an empty value.
    const std::string name = line.substr(0, equals);
    const std::string format = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    // Escaping comes after the expansion, so that an "&" in a title cannot start another
    // parameter.
    lines->Add(name + "=" + URLEncode(ExpandPlaylistTemplate(format, instance, iItems, iUniqueID, Now(), iDuration)));
  }
  return lines;
}

void THTTPGetLogInterface::SendRequest(const TRef<IPlaylist>& iItems, uint8_t, const std::string& iUniqueID,
                                       TTimeValue iDuration) {
  const std::string query = ExpandParameters(iItems, iUniqueID, iDuration)->Join("&");
  THTTPGetThread::Create(fInstance, ReplaceURLQuery(fBaseURL, query), Credentials());
}

void THTTPPostLogInterface::SendRequest(const TRef<IPlaylist>& iItems, uint8_t, const std::string& iUniqueID,
                                        TTimeValue iDuration) {
  TRef<IStrings> body = ExpandParameters(iItems, iUniqueID, iDuration);
  // The query of the base URL stays as written: only the body carries the parameters.
  const size_t question = fBaseURL.find('?');
  // For "/log?x=1#top" the "?" is at 4 and the "#" at 8, so 8 - 4 - 1 = 3 characters are taken:
  // "x=1". Without a "#" the length becomes huge and substr stops at the end of the string.
  const std::string query =
      question == std::string::npos ? std::string() : fBaseURL.substr(question + 1, fBaseURL.find('#', question) - question - 1);
  THTTPPostThread::Create(fInstance, ReplaceURLQuery(fBaseURL, query), body, Credentials());
}

// ---- the module ---------------------------------------------------------------------------------

std::string THTTPModule::GetDescription() { return Tr("HTTP-based Communication and Logging"); }

void THTTPModule::Initialize() {
  IFactory* factory = Factory();
  factory->RegisterClass(ILogInterface::IID, CreateAdapter<THTTPGetLogInterface>(), 0);
  factory->RegisterClass(ILogInterface::IID, CreateAdapter<THTTPPostLogInterface>(), 0);
  factory->RegisterClass(ILogInterface::IID, CreateAdapter<TShoutcastLogInterface>(), 0);
  factory->RegisterClass(ILogInterface::IID, CreateAdapter<TIcecast2LogInterface>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

// The requests are finished before the base class finalizes, as a failing one still logs through
// the instance. This can take longer than the bound, because the wait after an abort has no limit.
void THTTPModule::Finalize() {
  // The same bound as the logger's for the reports still queued.
  FinishHTTPRequests(Instance().Get(), 5000);
  TBaseModule::Finalize();
}

}  // namespace tarvok
