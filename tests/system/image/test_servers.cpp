/*
 * Starts the two TCP servers first, then registers the console commands that tests type.
 */
#include "test_servers.h"

extern "C" void network_test_servers_start(void) {
    test_echo_server_start();
    test_sink_server_start();
    test_sntp_update_command_add();
    test_tcp_ask_command_add();
    test_net_ask_command_add();
    test_tls_ask_command_add();
    test_mqtt_topic_command_add();
}
