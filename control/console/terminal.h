// The terminal the program was started from, under the console's control:
// its description, its modes, the restore and the stop and size handlers.
// Used only by the console services in this directory.
#pragma once

#include <string>
#include <vector>

namespace tagomat::terminal {

// Strings from the terminal description, by their termcap names. A string
// the description lacks is empty and is never sent.
struct TerminalStrings {
  std::string ks;                 // keypad transmit
  std::string ke;                 // keypad local
  std::string me;                 // attributes off
  std::string ve;                 // cursor normal
  std::string cs;                 // scroll region (parametrised)
  std::string cl;                 // clear screen
  std::string ho;                 // cursor home
  std::string cm;                 // cursor motion (parametrised)
  std::string AF;                 // foreground colour (parametrised)
  std::string AB;                 // background colour (parametrised)
  std::string md;                 // bold
  std::vector<std::string> keys;  // key strings longer than one byte
};

// The first set-up: reads the description named by TERM, takes the terminal
// and installs the stop, suspend, continue and size handlers. False when any
// condition fails; terminal control then stays off for the whole run.
//
// While control is on, CTRL-Z gives the terminal back as it was, without
// clearing it, and stops the process; continued in the foreground, the
// program takes it again with freshly saved modes. A terminal that another
// process group has in the foreground is never written to or changed.
bool StartTerminalControl();

// The repeat after a shell command: takes the terminal again with freshly
// saved modes and no new handlers. False (silently) when it cannot; in the
// background, control stays on and the terminal is taken when the program
// is continued in the foreground.
bool ResumeTerminalControl();

// Takes the terminal when control is on but the terminal is not held and the
// program is in the foreground again: a shell's fg brings a job running in
// the background there without a signal.
void TakeTerminalBackInForeground();

// The stop handler's first step (see SetStopStep in console.h); installs the
// handlers of the asynchronous stop signals when terminal control has not.
void SetStopStep(void (*step)());

// Reads and drops whatever was typed at the controlling terminal while the
// program holds it and is in the foreground. Returns the terminal's
// descriptor to be watched for more, or -1 when it is not the program's to
// read now.
int DiscardTypedInput();

// Flushes standard output (always), then puts the terminal back as it was
// before the set-up and ends terminal control; the latter only under control.
void RestoreTerminal();
// The same without clearing, so that what the terminal shows stays to be read.
void RestoreTerminalKeepingText();

// The program holds the terminal now: its modes are switched.
bool TerminalControlActive();
// Terminal control is on, whether or not the terminal is held at the moment
// (it is not while the program runs in the background after a stop).
bool TerminalControlOn();
bool OnLinuxConsole();
// TERM begins with "xterm" and the terminal is not the Linux console.
bool XtermColours();

const TerminalStrings& Strings();

// Flushes standard output, then writes the string with tputs and flushes
// again; nothing without terminal control or for an empty string.
void WriteTerminalString(const std::string& text);
// Expands a parametrised string with tgoto; empty when the string is.
std::string ExpandTerminalString(const std::string& text, int column, int row);

// The terminal's size in character cells, as last recorded.
int TerminalRows();
int TerminalColumns();

// The controlling terminal, open without blocking, or -1.
int ControllingTerminal();

// The rows within which printed text scrolls; unset counts as rows 1 to the
// terminal's current height.
void SetRowRange(int firstRow, int lastRow);
void UnsetRowRange();
int FirstRow();
int LastRow();

}  // namespace tagomat::terminal
