#pragma once
// The host translation lanes as the desk's return-mix hook (users link korvessa_core_translation).

#include "Korvessa/AudioDesk/ReturnMixHook.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"

namespace korvessa {

class HostTranslationHook final : public ReturnMixHook {
public:
    explicit HostTranslationHook(HostTranslator& translator) : translator_(translator) {}
    bool engaged() const override { return translator_.engaged(); }
    std::optional<KorvessaAudioBus> deviceReturnBus() override { return translator_.deviceReturnBus(); }
    void hear(std::span<const float> host, double rate) override { translator_.hear(host, rate); }
    void beginReturn(std::span<const float> host) override { translator_.beginReturn(host); }
    void adjustReturn(KorvessaAudioBus bus, std::vector<float>& mix, std::span<const float> host) override {
        translator_.adjustReturn(bus, mix, host);
    }
    std::optional<float> returnSpeech(KorvessaAudioBus bus, std::span<float> speech) override {
        return translator_.returnSpeech(bus, speech);
    }

private:
    HostTranslator& translator_;
};

} // namespace korvessa
