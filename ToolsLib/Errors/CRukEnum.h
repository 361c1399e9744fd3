// CRukEnum: the root of the objects an error may own and destroy (the sockets and their
// registries): only a virtual destructor, so that an error ends what it owns without knowing
// its kind. Thread rules: those of the derived object.
#pragma once

class CRukEnum {
public:
    virtual ~CRukEnum();
};
