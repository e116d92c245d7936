/*
 * The callbacks of a procedural node type; what Init stores through user_ptr reaches the others.
 */
#pragma once

struct AtNode;

struct AtProcNodeMethods {
    int (*Init)(AtNode* node, void** user_ptr) = nullptr;
    int (*Cleanup)(const AtNode* node, void* user_ptr) = nullptr;
    int (*NumNodes)(const AtNode* node, void* user_ptr) = nullptr;
    AtNode* (*GetNode)(const AtNode* node, void* user_ptr, int i) = nullptr;
};
