#ifndef CORVALANE_IRANDOMSOURCE_H
#define CORVALANE_IRANDOMSOURCE_H

// Source of the integer draws behind the random starts. The fit owns one and
// seeds it once, so a fit can be reproduced and successive starts differ.
class IRandomSource {
public:
  static constexpr int randMax = 32767;  // draws are uniform on 0..randMax

  virtual ~IRandomSource() = default;
  virtual int draw() = 0;
};

#endif
