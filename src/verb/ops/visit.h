// The overload set that std::visit over the verb and power variants takes.
#pragma once

namespace rarare::verb {

template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

}  // namespace rarare::verb
