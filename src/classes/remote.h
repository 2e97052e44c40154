// IRemote: one configured remote control (a keyboard, a serial line, a console and the like).
//
// A remote that receives a command line posts it to its observers; the remote controller observes
// every remote of its list and turns the line into command messages:
//
//   NotifyWithData("REMOTE_COMMAND", {std::string("PLAYER 1 START;CART 3 START")});
#pragma once

#include "classes/config_object.h"

namespace tarvok {

class IRemote : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DB9EEC57-0991-49FF-9D7B-2B2E49379E60}");
};

}  // namespace tarvok
