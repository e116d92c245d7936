#pragma once

// A translator of one DAG instance: it knows its path and writes its world
// matrix with one key per motion step.

#include "translators/NodeTranslator.h"

#include <maya/MDagPath.h>
#include <maya/MMatrix.h>

class CDagTranslator : public CNodeTranslator {
public:
    // Writes the current motion step's key of the motion matrix.
    void ExportMotion(AtNode* node) override;
    virtual bool IsRenderable() const;
    virtual bool ExportDagChildren() const { return true; }
    virtual MMatrix GetMatrix();

    // The world matrix into "matrix": during Export a new array with one key
    // per motion step (one without motion data), its step-0 key written;
    // during ExportMotion the current step's key.
    void ExportMatrix(AtNode* node);
    // The Maya render flags (aiOpaque, aiMatte, aiSelfShadows and the
    // visibility of the shape) into the Arnold node.
    virtual void ProcessRenderFlags(AtNode* node);

    const MDagPath& GetMayaDagPath() const { return dagPath_; }

private:
    friend class mtoastandin::MtoaSession;
    MDagPath dagPath_;
};
