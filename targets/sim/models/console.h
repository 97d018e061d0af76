// The board's console port as the simulator's own terminal (--console): bytes read from the
// program's standard input arrive on the port's receive side, bytes the device sends go to its
// standard output.
//
// In virtual time the model holds the device clock while it has input in hand, so that a script
// piped into the program is answered before time moves on: everything readable is taken in at
// once and handed over before the device may idle. At end of input the device keeps running.
#pragma once

#include <cstddef>

// Wires the terminal (before the machine starts). A terminal that is a tty is put into raw mode
// (Ctrl+C and Ctrl+Z reach the device; Ctrl+\ ends the program) until console_model_detach.
void console_model_attach(int input_fd, int output_fd);
bool console_model_is_attached();
// Gives the terminal its settings back.
void console_model_detach();

// The device opened the port: reading starts, and `irq` is raised whenever input is waiting.
void console_model_start(int irq);
// Takes up to `size` waiting bytes; once everything in hand is taken the clock may move again.
size_t console_model_read(void* data, size_t size);
// Flow control of the receiver: while it has no room, waiting input does not hold the clock (the
// device must run on to make room).
void console_model_set_accepting(bool accepting);
void console_model_write(const void* data, size_t size);
