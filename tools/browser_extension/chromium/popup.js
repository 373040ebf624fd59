'use strict';
// The popup offers the library's folders (the last one chosen first) and
// saves the page the user is looking at into the chosen one.
const state = document.getElementById('state');
const folder = document.getElementById('folder');
const save = document.getElementById('save');

chrome.runtime.sendMessage({type: 'folders'}, (answer) => {
  save.disabled = false;
  if (!answer || !answer.ok) {
    // Saving into the documents folder still works without the list.
    state.textContent = '文件夹没读出来' + (answer ? '：' + answer.error : '') + '；可以先存进文档';
    return;
  }
  for (const f of answer.listed.folders) {
    const option = document.createElement('option');
    option.value = f.id;
    option.textContent = f.name;
    folder.appendChild(option);
  }
  if (answer.listed.last) folder.value = answer.listed.last;
  state.textContent = '';
});

save.addEventListener('click', () => {
  save.disabled = true;
  state.textContent = '正在存……';
  chrome.runtime.sendMessage({type: 'save', folder_id: folder.value || null}, (answer) => {
    save.disabled = false;
    if (!answer)
      state.textContent = '没存上：插件没有回应';
    else if (answer.ok)
      state.textContent = '已存进 varo：' + answer.saved.path;
    else
      state.textContent = '没存上：' + answer.error;
  });
});
