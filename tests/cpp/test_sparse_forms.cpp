// Sparse forms the language cannot make but the display and the dense view must survive.
#include <gtest/gtest.h>

#include "array/array.h"
#include "fmt/display.h"
#include "sparse/forms.h"

namespace rarare {

TEST(SparseForms, DisplayWithAZeroLengthDenseAxis) {
  // Two stored cells over axis 0 of a 2 by 0 array: each cell has no elements.
  Sparse s;
  s.axes = {0};
  s.indices = {0, 1};
  s.fill = Data::single<int64_t>(0);
  s.entries = 2;
  const Array a = Array::sparse(Shape{2, 0}, Data::empty(DType::I64), s);
  EXPECT_EQ(fmt::format_array(a, fmt::j_options()), "0 | \n1 | ");
  auto d = sparse::densified(a, Span{});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->count(), 0u);
}

TEST(SparseForms, DensifyPastTheByteCeilingIsRefused) {
  Sparse s;
  s.axes = {0, 1};
  s.fill = Data::single<double>(0);
  const Array a = Array::sparse(Shape{65536, 65536}, Data::empty(DType::F64), s);
  auto d = sparse::densified(a, Span{3, 9});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::Limit);
  EXPECT_EQ(d.error().msg, "a result of 34359738368 bytes is past the 4294967296-byte ceiling");
}

}  // namespace rarare
