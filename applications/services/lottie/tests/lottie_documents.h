// Lottie documents of our own for the tests: a 6 x 6 red box that moves from x 5 to x 34 over 30
// frames (1 s) on a 40 x 20 canvas, inside two groups whose positions are the slots "ver_offset"
// and "hor_offset"; and a still one-frame document.
#pragma once

#include <string>

inline std::string moving_box_document(int frames = 30, int frame_rate = 30, const char* extra_assets = "") {
    const std::string op = std::to_string(frames);
    return std::string(R"({"v":"5.7.0","fr":)") + std::to_string(frame_rate) + R"(,"ip":0,"op":)" + op +
           R"(,"w":40,"h":20,"assets":[)" + extra_assets + R"(],"layers":[{"ddd":0,"ind":1,"ty":4,"nm":"box","ip":0,"op":)" +
           op + R"(,"st":0,"sr":1,"ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"p":{"a":1,"k":[{"t":0,"s":[5,10,0],"i":{"x":[1],"y":[1]},"o":{"x":[0],"y":[0]}},{"t":29,"s":[34,10,0]}]},"a":{"a":0,"k":[0,0,0]},"s":{"a":0,"k":[100,100,100]}},"shapes":[{"ty":"gr","it":[{"ty":"gr","it":[{"ty":"rc","d":1,"p":{"a":0,"k":[0,0]},"s":{"a":0,"k":[6,6]},"r":{"a":0,"k":0}},{"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100},"r":1},{"ty":"tr","p":{"sid":"ver_offset","a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"o":{"a":0,"k":100}}]},{"ty":"tr","p":{"sid":"hor_offset","a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"o":{"a":0,"k":100}}]}]}]})";
}

inline std::string still_document() { return moving_box_document(1, 30); }
