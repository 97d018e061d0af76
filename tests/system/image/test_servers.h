// Servers that only the test image runs, started by the network start-up once the stack is up.
#pragma once

// TCP port 7: every connection gets back what it sends.
void test_echo_server_start();
// TCP port 9: takes everything a connection sends and, when the sender has shut its side, answers
// one line with the byte count and the device time from first to last byte (for the benchmarks).
void test_sink_server_start();
// Console command "sntp_update ADDRESS": one network time update, its result printed.
void test_sntp_update_command_add();
// Console command "tcp_ask PORT TEXT": a TCP exchange with a port of the computer on the cable.
void test_tcp_ask_command_add();
// "net_ask HOST PORT TEXT [udp]": the device asks a host program by name (net_ask_command.cpp).
void test_net_ask_command_add();
// Console command "tls_ask PORT NAME TEXT": the same over TLS with the device's identity.
void test_tls_ask_command_add();
// Console command "mqtt_topic watch|drop TOPIC": subscribes a session topic of the cloud link and
// logs its messages, or unsubscribes it.
void test_mqtt_topic_command_add();
