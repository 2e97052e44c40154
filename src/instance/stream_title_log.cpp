// The Shoutcast and Icecast 2 title updates.
#include "instance/stream_title_log.h"

#include "classes/message_queue.h"
#include "classes/text_functions.h"
#include "instance/http_requests.h"
#include "platform/curl_client.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/templates.h"

namespace tarvok {

namespace {

const char* const kTitleUpdate = "TITLEUPDATE";

}  // namespace

std::string TBaseStreamingLogInterface::DoGetCaption() {
  return Format("%s - %s", GetObjectClassDescription().c_str(), URLForText(fURL).c_str());
}

void TBaseStreamingLogInterface::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TBaseStreamingLogInterface::DoStartLog(const TRef<IPlaylist>& iItems, uint8_t, const std::string& iUniqueID) {
  // An empty title is sent all the same: it clears the one the server shows.
  const std::string title = ExpandPlaylistTemplate(fLogFormat, Tarvok(), iItems, iUniqueID, Now(), 0);
  TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr;
  if (fTitleUpdateDelay <= 0 || !dispatcher) {
    UpdateTitle(title);
    return;
  }
  dispatcher->PostMessageDelayed(GetMessageHandle(), fTitleUpdateDelay * 1000,
                                 NewMessage(kTitleUpdate, GetObjectID(), {Variant(title)}));
}

void TBaseStreamingLogInterface::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseLogInterface::DoProcessMessage(iMessage);
  if (iMessage->GetMessageType() != kTitleUpdate || iMessage->GetDataCount() < 1) return;
  try {
    UpdateTitle(iMessage->GetData(0).AsString());
  } catch (const std::exception& e) {
    // Reported as the interface list reports an immediate update that fails.
    SystemLog(lcError, Format(Tr("Logging error (%s): %s"), DoGetCaption().c_str(), e.what()));
  }
}

void TShoutcastLogInterface::UpdateTitle(const std::string& iTitle) {
  // The password goes in the query because the protocol wants it there; user information of the
  // URL answers a challenge of a proxy or server in front instead.
  const TURLParts parts = ParseURL(fURL);
  const std::string query = "mode=updinfo&pass=" + URLEncode(fPassword) + "&song=" + URLEncode(iTitle);
  THTTPGetThread::Create(fInstance, ReplaceURLQuery(fURL, query, "/admin.cgi"), {parts.User, parts.Password});
}

void TIcecast2LogInterface::UpdateTitle(const std::string& iTitle) {
  const std::string mount = fMount.empty() || fMount[0] != '/' ? "/" + fMount : fMount;
  // Without a charset Icecast reads the title in the mount's charset (ISO-8859-1 for MP3), which
  // would garble every title beyond ASCII.
  const std::string query =
      "mode=updinfo&mount=" + URLEncode(mount) + "&song=" + URLEncode(iTitle) + "&charset=UTF-8";
  THTTPGetThread::Create(fInstance, ReplaceURLQuery(fURL + "/admin/metadata", query), {fUser, fPassword});
}

}  // namespace tarvok
