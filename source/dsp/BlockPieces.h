#pragma once

#include <algorithm>

// Calls piece(start, length) for consecutive pieces of numSamples of at most maxPieceSize
// samples each, in order; a block of no samples is one piece of length 0, so whatever a block
// does besides its samples still happens once. Buffers sized for maxPieceSize then never grow
// on the audio thread, whatever block size a host sends.
template <typename Piece>
void forEachPiece(int numSamples, int maxPieceSize, Piece&& piece)
{
    const int size = std::max(1, maxPieceSize);
    int start = 0;
    do
    {
        const int length = std::min(size, numSamples - start);
        piece(start, std::max(0, length));
        start += size;
    } while (start < numSamples);
}
