// Which end of the ranked list a set's score looks at: one-tailed, the
// largest positive deviation of the walk; two-tailed, the deviation largest
// in magnitude, with its sign. Its own header, so that the walk's builds and
// kernels need not include the scorer's.
#ifndef KORVANTHELMIC_TAIL_H
#define KORVANTHELMIC_TAIL_H

namespace korvanthelmic {

enum class Tail { One, Two };

}  // namespace korvanthelmic

#endif
