// Where the cells of the matrices a stream read receives land: in the matrix
// that the entry decodes to, straight from the socket. A long "data" string
// that is a matrix envelope in the layout an encoder writes, with cells that
// fit its labels, is taken once its head (the envelope header, the scalars,
// the labels) has arrived; the decoder then claims the matrix by the head the
// reply kept. Anything else is left whole to the usual decoding.
//
// One per read; not synchronised (the read's thread shows and claims).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/dbo/redis/bulk_target.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"

namespace velmora {

class MatrixLanding final : public redis::BulkTarget {
 public:
  Decision place(std::string_view head, std::size_t length) override;
  void forget() noexcept override { landed_.clear(); }

  // The matrix of the string the reply shows as `data`, when its cells were
  // taken here; nothing for every other string.
  [[nodiscard]] std::optional<BarDataMatrix> claim(std::string_view data);

 private:
  struct Landed {
    const char* head;
    std::size_t kept;
    BarDataMatrix matrix;
  };
  std::vector<Landed> landed_;  // of the reply being read, in arrival order
};

}  // namespace velmora
