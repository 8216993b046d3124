#pragma once

#include <QChar>

// Code points of the "Font Awesome 6 Free" solid glyphs the window draws.
namespace icons {
inline constexpr QChar tv{0xF26C};
inline constexpr QChar star{0xF005};
inline constexpr QChar history{0xF1DA};
inline constexpr QChar table_cells{0xF00A};
inline constexpr QChar folder_open{0xF07C};
inline constexpr QChar question{0xF059};
inline constexpr QChar gear{0xF013};
inline constexpr QChar play{0xF04B};
inline constexpr QChar pause{0xF04C};
inline constexpr QChar backward{0xF04A};
inline constexpr QChar forward{0xF04E};
inline constexpr QChar stop{0xF04D};
inline constexpr QChar volume_high{0xF028};
inline constexpr QChar volume_off{0xF6A9};  // volume-xmark: the speaker struck through
inline constexpr QChar music{0xF001};
inline constexpr QChar comment{0xF075};
inline constexpr QChar camera{0xF030};
inline constexpr QChar chart{0xF080};
inline constexpr QChar expand{0xF065};
inline constexpr QChar record{0xF111};  // circle
inline constexpr QChar archive{0xF144};  // circle-play: a past programme that can be played
inline constexpr QChar live{0xF519};     // tower-broadcast
}  // namespace icons
