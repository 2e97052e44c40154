// The HTTP logging targets: a web service called at item starts (and, when asked, stops) with the
// item's data as query parameters (GET) or as a form body (POST), and the HTTP module that registers
// them with the stream title targets.
//
//   [LogInterface2]
//   Type=HTTPGET
//   BaseURL=https://api.example.net/nowplaying
//   User=station
//   Password=base64:c2VjcmV0
//   OnStart=on
//   OnStop=off
//   Param0=title
//   Value0=%b
//   Param1=artist
//   Value1=%a
//
// gives GET https://api.example.net/nowplaying?title=Intro%20Song&artist=The%20Band, the user and
// password answering the server's challenge (never written into the URL). Values are URL-escaped
// (a blank, "#%&*+/<>[]", control characters and bytes beyond ASCII; "=" stays), names are taken as
// they stand, and a query of the base URL is replaced. POST sends the same "name=value" pairs as a
// form body, each value still in its escaped form after the form is decoded. The request runs on a
// thread of its own: a failure is one "HTTP call failed: ..." entry and the report is lost; a bad
// base URL or template is one "Logging error (...)" entry and nothing is sent.
#pragma once

#include <string>

#include "instance/http_requests.h"
#include "instance/log_interface.h"
#include "services/module.h"

namespace tarvok {

class IBaseHTTPLogInterface : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A0471B96-AF0B-4951-AB37-882F30B00D2A}");
  virtual std::string GetBaseURL() = 0;
  virtual void SetBaseURL(const std::string& iValue) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual bool GetOnStart() = 0;
  virtual void SetOnStart(bool iValue) = 0;
  virtual bool GetOnStop() = 0;
  virtual void SetOnStop(bool iValue) = 0;
  // The "name=value template" lines themselves, in order (the dialog edits them in place, inside an
  // update of the object).
  virtual TRef<IStrings> GetParameters() = 0;
};

class TBaseHTTPLogInterface : public TBaseLogInterface, public virtual IBaseHTTPLogInterface {
  TARVOK_CLASS_ATTRIBUTES(TBaseHTTPLogInterface, ClassIDAttribute("BaseHTTPLogInterface"))
  TARVOK_SERIALIZABLE(TBaseHTTPLogInterface, TBaseLogInterface)
 public:
  using TBaseLogInterface::TBaseLogInterface;

  std::string GetBaseURL() override { return GetValue(fBaseURL); }
  void SetBaseURL(const std::string& iValue) override { SetValueDetails(fBaseURL, iValue, cdCOGeneral); }
  std::string GetUser() override { return GetValue(fUser); }
  void SetUser(const std::string& iValue) override { SetValueDetails(fUser, iValue, cdCOGeneral); }
  std::string GetPassword() override { return GetValue(fPassword); }
  void SetPassword(const std::string& iValue) override { SetValueDetails(fPassword, iValue, cdCOGeneral); }
  bool GetOnStart() override { return GetValue(fOnStart); }
  void SetOnStart(bool iValue) override { SetValueDetails(fOnStart, iValue, cdCOGeneral); }
  bool GetOnStop() override { return GetValue(fOnStop); }
  void SetOnStop(bool iValue) override { SetValueDetails(fOnStop, iValue, cdCOGeneral); }
  TRef<IStrings> GetParameters() override { return fParameters; }

 protected:
  // "%s - %s": the class description and the base URL without user information.
  std::string DoGetCaption() override;
  void DoStartLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID) override;
  void DoStopLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID,
                 TTimeValue iDuration) override;
  // "Param"/"Value" pairs after the fields.
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

  // Starts the request; raises (nothing sent) for a base URL that cannot be parsed or a template
  // that cannot be expanded. Lock held.
  virtual void SendRequest(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID,
                           TTimeValue iDuration) = 0;
  // One "name=escaped value" line per parameter, each value expanded at its own moment. Lock held.
  TRef<IStrings> ExpandParameters(const TRef<IPlaylist>& iItems, const std::string& iUniqueID, TTimeValue iDuration);
  THTTPCredentials Credentials() const { return {fUser, fPassword}; }

  std::string fBaseURL;
  std::string fUser;
  std::string fPassword;
  bool fOnStart = true;
  bool fOnStop = false;
  TRef<IStrings> fParameters = NewStrings();

 private:
  static void DeclareFields(TFieldDeclarations<TBaseHTTPLogInterface>& f) {
    f.String("BaseURL", &TBaseHTTPLogInterface::fBaseURL).Change(cdCOGeneral);
    f.String("User", &TBaseHTTPLogInterface::fUser).Change(cdCOGeneral);
    f.Password("Password", &TBaseHTTPLogInterface::fPassword).Change(cdCOGeneral);
    f.OnOff("OnStart", &TBaseHTTPLogInterface::fOnStart, true).Change(cdCOGeneral);
    f.OnOff("OnStop", &TBaseHTTPLogInterface::fOnStop, false).Change(cdCOGeneral);
  }
};

class THTTPGetLogInterface : public TBaseHTTPLogInterface {
  TARVOK_CLASS_ATTRIBUTES(THTTPGetLogInterface, ClassIDAttribute("HTTPGET"), ClassDescriptionAttribute("HTTP GET"))
  TARVOK_SERIALIZABLE(THTTPGetLogInterface, TBaseHTTPLogInterface)
 public:
  using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

 protected:
  void SendRequest(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID,
                   TTimeValue iDuration) override;
};

class THTTPPostLogInterface : public TBaseHTTPLogInterface {
  TARVOK_CLASS_ATTRIBUTES(THTTPPostLogInterface, ClassIDAttribute("HTTPPOST"), ClassDescriptionAttribute("HTTP POST"))
  TARVOK_SERIALIZABLE(THTTPPostLogInterface, TBaseHTTPLogInterface)
 public:
  using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

 protected:
  void SendRequest(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID,
                   TTimeValue iDuration) override;
};

// Registers the HTTP and stream title targets, then what the GUI adds for this module (their
// dialogs). Its Finalize gives the requests still running 5 s, then aborts them.
class THTTPModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;
};

}  // namespace tarvok
