export { default as Tree, treeNodeIdAt, type TreeRowState } from "./tree.svelte";
export { findByPrefix, flattenTree, treeKeyAction, type TreeAction, type TreeNode, type TreeRow } from "./tree-model";
