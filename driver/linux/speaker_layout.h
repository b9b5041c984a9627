// Speaker configurations as channel masks and as PipeWire channel positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// Positions of a mask's channels in channel order (bit order), as PipeWire names them
// ("FL", "FR", "FC", "LFE", "RL", "RR", "FLC", "FRC", "RC", "SL", "SR"); empty when the mask
// holds a bit outside those eleven.
std::vector<std::string> speakerPositionNames(uint32_t mask);

// The mask of a list of position names; 0 when a name is unknown or repeated.
uint32_t speakerMaskFromNames(const std::vector<std::string>& names);

// The usual mask for a channel count with no layout of its own (1, 2, 3, 4, 6 or 8
// channels); 0 for other counts.
uint32_t defaultMaskForChannels(uint32_t channels);

// "FL,FR,FC,..." for a mask.
std::string speakerPositionList(uint32_t mask);

}  // namespace quillon
