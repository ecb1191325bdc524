/*
 * Lets a test read back what a controller asked of the transport and preview views, with nothing
 * drawn. Phases, flags, presses and idle texts are appended, so repeated calls show up as repeated
 * entries. Meters, badges and air states are kept per output or tab, and a later call replaces the
 * earlier one. Each kind has its own container, so the order between different kinds of call is
 * not kept.
 */
#pragma once
// The window's views as the controllers speak to them, recording each intent in order.

#include "Korvessa/Controllers/ProgramPreviewView.hpp"
#include "Korvessa/Controllers/TransportView.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::test {

struct RecordingTransportView final : TransportView {
    std::vector<RecordPhase> phases;
    std::vector<bool> saving, live, connecting;
    std::vector<TransportButton::Role> pressed;
    std::map<Output, MeterReading> meters;
    // The badge shown last per output; empty once hidden.
    std::map<Output, std::optional<BadgeReading>> badges;
    // Null unless a test sets it; the view hands it out but never deletes it.
    QWidget* window = nullptr;

    void setRecordPhase(RecordPhase phase) override { phases.push_back(phase); }
    void setRecordSaving(bool on) override { saving.push_back(on); }
    void setStreamLive(bool on) override { live.push_back(on); }
    void setStreamConnecting(bool on) override { connecting.push_back(on); }
    void showPressed(TransportButton::Role role) override { pressed.push_back(role); }
    void setMeter(Output which, const MeterReading& reading) override { meters[which] = reading; }
    // Hiding stores an empty value, so a missing key means the badge was never set at all.
    void setBadge(Output which, const std::optional<BadgeReading>& badge) override { badges[which] = badge; }
    QWidget* windowWidget() const override { return window; }
};

struct RecordingPreviewView final : ProgramPreviewView {
    struct Idle {
        std::string first, second, tip;
    };
    std::vector<bool> hidden;
    // (docked, offered) in order.
    std::vector<std::pair<bool, bool>> vertical;
    std::map<std::size_t, AirState> air;
    std::map<TransportView::Output, std::vector<Idle>> idle;

    void setPreviewHidden(bool on) override { hidden.push_back(on); }
    void setVerticalPreview(bool docked, bool offered) override { vertical.emplace_back(docked, offered); }
    void setAirState(std::size_t tab, const AirState& state) override { air[tab] = state; }
    void setIdleMeter(TransportView::Output which, const std::string& first, const std::string& second,
                      const std::string& tip) override {
        // Appended even when the texts are unchanged, so the vector's size counts the calls for
        // that output.
        idle[which].push_back({first, second, tip});
    }
};

} // namespace korvessa::test
