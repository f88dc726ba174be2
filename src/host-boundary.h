// The boundary between the analysis and R, shared by the host's files: a
// host call that may leave by R's own jump (an error, an interrupt, a time
// limit) runs so that the jump first unwinds the C++ frames around it.
#ifndef KORVANTHELMIC_HOST_BOUNDARY_H
#define KORVANTHELMIC_HOST_BOUNDARY_H

#include <RcppArmadillo.h>
// Rcpp leaves its unwind protection out of its evaluator here (see Makevars);
// the analysis still needs it around the host calls below.
#include <Rcpp/unwindProtect.h>

#include <exception>
#include <type_traits>

namespace korvanthelmic::host {

// Runs a host call that may raise an R error (a coercion warning under
// options(warn = 2), for one) or jump for an interrupt, so that the jump
// first unwinds the C++ frames of the analysis: the RNG scope closes and
// nothing is leaked. The boundary resumes the jump once the stack is clean.
// Only the frames outside the host call unwind; R jumps over the host
// call's own, so it should hold no more than R's protection stack keeps.
template <typename HostCall>
auto unwindSafely(HostCall hostCall) -> decltype(hostCall()) {
  if constexpr (std::is_void_v<decltype(hostCall())>) {
    unwindSafely([&] {
      hostCall();
      return true;
    });
  } else {
    decltype(hostCall()) value{};
    std::exception_ptr failure;
    Rcpp::unwindProtect([&]() -> SEXP {
      try {
        value = hostCall();
      } catch (...) {
        failure = std::current_exception();  // C++ exceptions must not cross R's frames
      }
      return R_NilValue;
    });
    if (failure) std::rethrow_exception(failure);
    return value;
  }
}

}  // namespace korvanthelmic::host

#endif
