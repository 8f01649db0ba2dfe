// A facade over an empty Setting whose three matrix builders answer from
// scripted values and record their calls.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "velmora/velmora/velmora.hpp"

namespace velmora::testing {

struct BuilderCall {
  std::string builder;  // "factor", "risk", "return"
  std::string version;
  DateTime trade_time;
  std::vector<std::string> factors;
  std::vector<std::string> instrument_ids;
};

class FakeFacade : public Velmora {
 public:
  FakeFacade() : Velmora(empty_setting()) {}

  // values[instrument][factor]; absent cells are NaN. An instrument absent from
  // `values` still gets its row (as the facade does), all NaN.
  std::map<std::string, std::map<std::string, double>> values;
  std::vector<BuilderCall> calls;
  std::function<void()> fail;  // thrown from every builder when set

  BarDataMatrix get_factor_matrix(const DateTime& t, const std::vector<std::string>& f,
                                  const std::vector<std::string>& ids) override {
    return answer({"factor", "", t, f, ids});
  }
  BarDataMatrix get_risk_factor_matrix(const std::string& version, const DateTime& t,
                                       const std::vector<std::string>& f,
                                       const std::vector<std::string>& ids) override {
    return answer({"risk", version, t, f, ids});
  }
  BarDataMatrix get_return_matrix(const DateTime& t, const std::vector<std::string>& f,
                                  const std::vector<std::string>& ids) override {
    return answer({"return", "", t, f, ids});
  }

 private:
  static const Setting& empty_setting() {
    static const Setting setting;
    return setting;
  }
  BarDataMatrix answer(BuilderCall call) {
    calls.push_back(call);
    if (fail) fail();
    BarDataMatrix::Matrix m(static_cast<Eigen::Index>(call.instrument_ids.size()),
                            static_cast<Eigen::Index>(call.factors.size()));
    for (std::size_t i = 0; i < call.instrument_ids.size(); ++i) {
      for (std::size_t j = 0; j < call.factors.size(); ++j) {
        double v = std::numeric_limits<double>::quiet_NaN();
        const auto row = values.find(call.instrument_ids[i]);
        if (row != values.end()) {
          const auto cell = row->second.find(call.factors[j]);
          if (cell != row->second.end()) v = cell->second;
        }
        m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = v;
      }
    }
    return BarDataMatrix(0, call.trade_time, call.trade_time, call.instrument_ids, call.factors,
                         std::move(m));
  }
};

}  // namespace velmora::testing
