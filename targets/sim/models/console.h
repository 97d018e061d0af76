// The board's console port as the simulator's own terminal (--console): bytes read from the
// program's standard input arrive on the port's receive side, bytes the device sends go to its
// standard output.
//
// In virtual time with piped or redirected input, the bytes reach the device one byte time apart
// (115200 baud) from the moment the port opens, as fast as its receiver takes them, and the model
// holds the device clock while it waits on the host for the next byte: a script gives the same
// run every time. At end of input the device keeps running. A terminal, or real time, hands over
// what is typed when it arrives.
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
// Takes up to `size` bytes that have reached the receiver.
size_t console_model_read(void* data, size_t size);
// Flow control of the receiver: while it has no room, no more bytes arrive.
void console_model_set_accepting(bool accepting);
void console_model_write(const void* data, size_t size);
