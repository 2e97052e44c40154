// IAudioSource: a playable source built for one item on one output device. Only the operations the
// item base needs are declared so far; the audio-source bases add the rest.
#pragma once

#include "classes/update_object.h"
#include "instance/text_functions.h"

namespace tarvok {

class IAudioSource : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0B8D395B-7B1C-4E20-84C5-7A15853D272B}");
  virtual TTimeValue GetDuration() = 0;
  virtual bool IsCueable() = 0;
  // The playing position in seconds. The audio-source bases give the real one; 0 until they do.
  virtual TTimeValue GetPosition() { return 0; }
};

}  // namespace tarvok
