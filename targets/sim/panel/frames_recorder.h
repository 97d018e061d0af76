// The simulator's image files of the displays (--frames DIR, --screenshot-at MS).
//
// With a folder set, every change of a display's picture writes it as PNG, named by device time in
// milliseconds: "front-00001234.png" (one pixel per LED), "front-00001234-leds.png" (as the LEDs
// look, magnified) and "back-00001234.png". Only the newest `keep` pictures of each kind are kept.
// The files are written by a thread of their own; frames_recorder_finish writes what is still
// waiting (call it before the program ends). A screenshot writes "screenshot-<ms>-front.png", "...-front-leds.png", "...-back.png" and
// "...-lights.png" (the three status lights, one pixel each) once at that device time into the
// folder (or the working folder without one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/machine.h"

constexpr size_t kFramesKeepDefault = 500;
constexpr int kFramesLedCell = 10;

// Starts writing on changes (after machine_init). False when the folder cannot be made.
bool frames_recorder_start(const std::string& folder, size_t keep);
// Writes the pictures still waiting and stops the writer.
void frames_recorder_finish();
// Schedules the screenshot.
void frames_recorder_screenshot_at(MachineTime when, const std::string& folder);
