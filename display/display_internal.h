// Seams between the display core, the text layer and the tests. Internal to
// the display module.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "display/driver.h"

namespace tagomat {

// Starts a presentation thread with every signal blocked in it, so that the
// stop handler, the size-change handler and the serial open's alarm always
// run on the program's own thread. False when no thread could be started.
bool StartPresentationThread(std::thread& thread, std::function<void()> body);

// The refresh both presentation threads run: one refresh, then the period's
// sleep outside every lock, for as long as running stays set. The refresh
// takes the display lock only while it takes the changes in, and shows
// them without it.
void RunRefreshLoop(const std::atomic<bool>& running, std::chrono::milliseconds period,
                    const std::function<void()>& refreshOnce);

// OpenDisplay over a given driver list, tried in order. OpenDisplay itself
// passes "X11" and "FBDev"; tests pass drivers of their own.
int OpenDisplayWithDrivers(std::span<const PresentationDriver* const> drivers, int width,
                           int height, int depth, int pageCount, int flags, int refreshRate);

// The driver of the open display, or null while it is closed.
const PresentationDriver* OpenDriver();

// Text layer hooks used by the display core and its console handlers.
void ResetTextLayer(int columns, int rows);  // grid size, cursor to row 1, column 1
int TextColumns();
int TextRows();
// Draws the text on the surface from the cursor on; ends the line when asked.
void WriteTextOnSurface(const std::string& text, bool lineEnd);
int MoveTextCursor(int row, int column);  // 0 when moved, 1 when refused
void SetForegroundOnSurface(unsigned colour);

}  // namespace tagomat
