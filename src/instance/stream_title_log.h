// The stream title targets: at every item start they expand a title template and send it to a
// Shoutcast or Icecast 2 server's title update, at once or after a delay that matches the stream's.
//
//   [LogInterface3]
//   Type=Icecast2
//   URL=http://stream.example.net:8000          ; scheme, host and port, no "/" at the end
//   Mount=live                                  ; sent as "/live"
//   User=admin
//   Password=base64:aGFja21l
//   LogFormat=%a - %b
//   TitleUpdateDelay=5                          ; seconds
//
// Icecast gets GET /admin/metadata?mode=updinfo&mount=%2Flive&song=...&charset=UTF-8 with the user
// and password answering its challenge; Shoutcast gets GET /admin.cgi?mode=updinfo&pass=...&song=...
// on the host and port of its URL (its protocol wants the password in the query; credentials in the
// URL's user information answer a challenge instead). Stops send nothing. A delayed title waits on
// the dispatcher's delay list, so each start's title follows it after the delay even when the next
// item starts first. Icecast stores titles as UTF-8 whatever the mount's charset, but a mount whose
// charset is ISO-8859-1 (the default for MP3) cannot hold characters beyond it, such as "€".
#pragma once

#include <string>

#include "instance/log_interface.h"

namespace tarvok {

class IBaseStreamingLogInterface : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9B89F554-89B9-48A3-BFCF-F3B6183F3A04}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual std::string GetLogFormat() = 0;
  virtual void SetLogFormat(const std::string& iValue) = 0;
  virtual int32_t GetTitleUpdateDelay() = 0;
  virtual void SetTitleUpdateDelay(int32_t iValue) = 0;
};

class IShoutcastLogInterface : public virtual IBaseStreamingLogInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{159E0408-2600-47D2-90CA-E4198A5A3DF5}");
};

class IIcecast2LogInterface : public virtual IBaseStreamingLogInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0A8D4F43-27B2-4E64-B0BB-6EFEFC89CA72}");
  virtual std::string GetMount() = 0;
  virtual void SetMount(const std::string& iValue) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
};

class TBaseStreamingLogInterface : public TBaseLogInterface, public virtual IBaseStreamingLogInterface {
  TARVOK_CLASS_ATTRIBUTES(TBaseStreamingLogInterface, ClassIDAttribute("BaseStreamingLogInterface"))
  TARVOK_SERIALIZABLE(TBaseStreamingLogInterface, TBaseLogInterface)
 public:
  using TBaseLogInterface::TBaseLogInterface;

  std::string GetURL() override { return GetValue(fURL); }
  void SetURL(const std::string& iValue) override { SetValueDetails(fURL, iValue, cdCOGeneral); }
  std::string GetPassword() override { return GetValue(fPassword); }
  void SetPassword(const std::string& iValue) override { SetValueDetails(fPassword, iValue, cdCOGeneral); }
  std::string GetLogFormat() override { return GetValue(fLogFormat); }
  void SetLogFormat(const std::string& iValue) override { SetValueDetails(fLogFormat, iValue, cdCOGeneral); }
  int32_t GetTitleUpdateDelay() override { return GetValue(fTitleUpdateDelay); }
  void SetTitleUpdateDelay(int32_t iValue) override { SetValueDetails(fTitleUpdateDelay, iValue, cdCOGeneral); }

 protected:
  // "%s - %s": the class description and the URL without user information.
  std::string DoGetCaption() override;
  // Titles come back on the dispatcher thread.
  void CreateMessageQueue() override;
  // "TITLEUPDATE": UpdateTitle with data[0].
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void DoStartLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID) override;

  // Starts the server's title update; raises (nothing sent) for a URL that cannot be parsed.
  virtual void UpdateTitle(const std::string& iTitle) = 0;

  std::string fURL;
  std::string fPassword;
  std::string fLogFormat;
  int32_t fTitleUpdateDelay = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseStreamingLogInterface>& f) {
    f.String("URL", &TBaseStreamingLogInterface::fURL).Change(cdCOGeneral);
    f.Password("Password", &TBaseStreamingLogInterface::fPassword).Change(cdCOGeneral);
    f.String("LogFormat", &TBaseStreamingLogInterface::fLogFormat).Change(cdCOGeneral);
    f.Integer("TitleUpdateDelay", &TBaseStreamingLogInterface::fTitleUpdateDelay, 0).Change(cdCOGeneral);
  }
};

class TShoutcastLogInterface : public TBaseStreamingLogInterface, public virtual IShoutcastLogInterface {
  TARVOK_CLASS_ATTRIBUTES(TShoutcastLogInterface, ClassIDAttribute("Shoutcast"), ClassDescriptionAttribute("Shoutcast"))
  TARVOK_SERIALIZABLE(TShoutcastLogInterface, TBaseStreamingLogInterface)
 public:
  using TBaseStreamingLogInterface::TBaseStreamingLogInterface;

 protected:
  void UpdateTitle(const std::string& iTitle) override;
};

class TIcecast2LogInterface : public TBaseStreamingLogInterface, public virtual IIcecast2LogInterface {
  TARVOK_CLASS_ATTRIBUTES(TIcecast2LogInterface, ClassIDAttribute("Icecast2"), ClassDescriptionAttribute("Icecast2"))
  TARVOK_SERIALIZABLE(TIcecast2LogInterface, TBaseStreamingLogInterface)
 public:
  using TBaseStreamingLogInterface::TBaseStreamingLogInterface;

  std::string GetMount() override { return GetValue(fMount); }
  void SetMount(const std::string& iValue) override { SetValueDetails(fMount, iValue, cdCOGeneral); }
  std::string GetUser() override { return GetValue(fUser); }
  void SetUser(const std::string& iValue) override { SetValueDetails(fUser, iValue, cdCOGeneral); }

 protected:
  void UpdateTitle(const std::string& iTitle) override;

  std::string fMount;
  std::string fUser;

 private:
  static void DeclareFields(TFieldDeclarations<TIcecast2LogInterface>& f) {
    f.String("Mount", &TIcecast2LogInterface::fMount).Change(cdCOGeneral);
    f.String("User", &TIcecast2LogInterface::fUser).Change(cdCOGeneral);
  }
};

}  // namespace tarvok
