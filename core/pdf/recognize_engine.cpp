#include "core/pdf/recognize_engine.h"

#include "core/engine/abilities.h"

namespace varo {

OcrEngineBroker pdf_recognition_broker(const std::vector<std::filesystem::path>& inputs) {
  OcrEngineBroker b;
  b.resolve = [inputs](const std::optional<std::string>& choice) {
    engine::Choice c = !choice              ? engine::Choice::None
                       : *choice == "local" ? engine::Choice::Local
                       : *choice == "cloud" ? engine::Choice::Cloud
                                            : engine::Choice::None;
    engine::EngineDecision d = engine::pdf_recognition_engine(c, inputs);
    OcrEngineDecision out;
    out.kind = d.local() ? OcrEngine::Local : OcrEngine::Cloud;
    out.address = d.url;
    return out;
  };
  // The engine module checks this computer's PDF component and the library
  // policies inside its decision.
  return b;
}

}  // namespace varo
